#include "mainwindow/EventRules.h"

#include "mainwindow/EvmApplication.h"
#include "mainwindow/RadioGroup.h"
#include "mainwindow/TrackBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace EventRules {

std::function<void()> guarded(std::function<void()> handler)
{
    return [handler = std::move(handler)] { EvmApplication::guarded(handler); };
}

namespace {

bool isEnter(int qtKey) { return qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter; }

// Swallows Enter on key press and reports every key release, except an Enter
// release whose press went elsewhere (the Enter that closes a message box must not
// act again in the edit that gets the focus back) and the releases of a held Enter
// after its first: one press of the key, one action.
class EditKeyFilter : public QObject {
public:
    EditKeyFilter(QLineEdit* edit, std::function<void(int)> keyUp) : QObject(edit), m_keyUp(std::move(keyUp))
    {
        edit->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_enterDown = false;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!isEnter(key->key()))
                return false;
            // A held key repeats on X11 as a release and a press at one time; the
            // toolkit marks them only when the press is already queued. Such a press
            // is no new press, so a held Enter acts once.
            if (!key->isAutoRepeat() &&
                !(m_enterReleased && key->timestamp() != 0 && key->timestamp() == m_enterReleaseTime))
                m_enterDown = true;
            return true;
        }
        if (event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat())
                return false;
            if (isEnter(key->key())) {
                m_enterReleased = true;
                m_enterReleaseTime = key->timestamp();
                if (!m_enterDown)
                    return false;
                m_enterDown = false;
            }
            const int code = isEnter(key->key()) ? EnterKey : key->key();
            EvmApplication::guarded([&] { m_keyUp(code); });
        }
        return false;
    }

private:
    std::function<void(int)> m_keyUp;
    bool m_enterDown = false;
    bool m_enterReleased = false;
    quint64 m_enterReleaseTime = 0;
};

}  // namespace

void onCheckBoxClick(QCheckBox* box, std::function<void()> handler)
{
    QObject::connect(box, &QCheckBox::toggled, box, [handler = guarded(std::move(handler))](bool) { handler(); });
}

void onListChange(QComboBox* list, std::function<void()> handler)
{
    QObject::connect(list, &QComboBox::activated, list, [handler = guarded(std::move(handler))](int) { handler(); });
}

void onRadioGroupClick(RadioGroup* group, std::function<void()> handler)
{
    QObject::connect(group, &RadioGroup::clicked, group,
                     [handler = guarded(std::move(handler))](RadioGroup*) { handler(); });
}

void onTrackChange(QSlider* track, std::function<void()> handler)
{
    handler = guarded(std::move(handler));
    QObject::connect(track, &QSlider::valueChanged, track, [handler](int) { handler(); });
    if (auto* trackBar = qobject_cast<TrackBar*>(track))
        QObject::connect(trackBar, &TrackBar::scrollEnded, trackBar, handler);
}

void onEditKeys(QLineEdit* edit, std::function<void(int key)> keyUp) { new EditKeyFilter(edit, std::move(keyUp)); }

}  // namespace EventRules
