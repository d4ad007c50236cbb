// Loses one block from a timer's slot under the event loop, where nearly all of the programs' own
// code runs: the sanitizer build's leak check must report it, with Qt's event loop in its stack
// (check_planted_leak.cmake runs it).
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The block's size marks it in the report.
constexpr std::size_t kPlantedBytes = 24601;

// Where the block passes on its way to being lost: the stores cannot be left out.
void* volatile passing = nullptr;

[[gnu::noinline]] void plantLeak()
{
    char* block = new char[kPlantedBytes];
    std::memset(block, 0x5A, kPlantedBytes);
    passing = block;
    passing = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
#ifndef __SANITIZE_ADDRESS__
    std::puts("Not a sanitizer build: there is no leak check to catch the planted leak.");
    return 0;
#endif
    QCoreApplication app(argc, argv);
    QObject owner;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &owner, [&app] {
        plantLeak();
        app.quit();
    });
    timer.start(0);
    return app.exec();
}
