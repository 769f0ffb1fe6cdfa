// Takes a working folder for the lock tests, as the window and tovrel-cli do at their start: waits
// until the file GO appears in the folder (so that many start at the same moment), tries to take
// the folder, prints "held" or "refused", and keeps what it took until its standard input closes.
#include "platform/folderlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);
    const QString go = QDir(folder).filePath(QStringLiteral("GO"));
    while (!QFile::exists(go))
        ::usleep(200);
    TFolderLock lock(folder);
    const TStatus taken = lock.Lock();
    std::printf("%s\n", taken ? "held" : "refused");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
