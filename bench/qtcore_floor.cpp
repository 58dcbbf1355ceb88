// What loading Qt Core costs a process: a program linked with it that makes one
// call into it and exits. Attribution for `evmctl dump` against its floor.
#include <QString>

int main(int argc, char**) { return static_cast<int>(QString::number(argc).size()) - 1; }
