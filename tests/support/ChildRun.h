#pragma once
// Tests that need a fresh process (command line, environment, another display
// platform) run as a child copy of their own test executable. The child's tests
// exist only in the child: they are registered when EVM_TEST_CHILD is set, so
// an ordinary run neither lists nor skips them.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

inline bool InChildRun() { return qEnvironmentVariableIsSet("EVM_TEST_CHILD"); }

class ChildTest : public testing::Test {
public:
    explicit ChildTest(std::function<void()> body) : m_body(std::move(body)) {}
    void TestBody() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Registers `body` as the test suite.name, in a child run only. Use at namespace
// scope: `static const bool registered = RegisterChildTest(...);`
inline bool RegisterChildTest(const char* suite, const char* name, std::function<void()> body)
{
    if (!InChildRun())
        return false;
    testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> ChildTest* { return new ChildTest(body); });
    return true;
}

// Runs the child tests matching `filter` with extra arguments and environment;
// returns an empty string when exactly they passed, else the child's output.
inline QString RunChildTests(const QString& filter, const QStringList& extraArguments,
                             QProcessEnvironment environment, int expectedTests = 1)
{
    QProcess child;
    environment.insert("EVM_TEST_CHILD", "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--gtest_filter=" + filter} + extraArguments);
    if (!child.waitForFinished(-1))
        return "the child did not run: " + child.errorString();
    const QString output = QString::fromLocal8Bit(child.readAll());
    const QString passed = QStringLiteral("[  PASSED  ] %1 test").arg(expectedTests);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !output.contains(passed))
        return output.isEmpty() ? QStringLiteral("the child failed") : output;
    return QString();
}
