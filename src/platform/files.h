#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

class QFileDevice;
class QSaveFile;

// The failure of a file operation, taken right after the failing call: TErrc::Io with Qt's reason,
// or the system's where Qt knows none ("Unknown error", as for a write beyond the file size limit).
TError FileError(const QFileDevice& file);

// Writes a whole file through a temporary file beside it that is then renamed over the old one, so
// a crash, a full disk or a file size limit during the write leaves the previous file whole. The
// last buffered bytes are flushed and checked before the rename: a write that did not reach the
// disk never replaces the old file. Fails with TErrc::Io and the system's reason.
TStatus WriteWholeFile(const QString& path, const QByteArray& bytes);
// The end of such a write for a file written piece by piece: flushes, checks, then renames; on a
// failure the temporary file goes and the old file stays.
TStatus CommitSaveFile(QSaveFile& file);
// Streams a large file to the disk while it is being written: each step asks the system to start
// writing what reached the file since the step before, waits until the piece before that is on the
// disk, and lets the system forget that piece's cached pages. So the file's writing keeps the
// disk's pace, the wait at its end is for one piece at most, and the save never holds more than
// two pieces of the file in memory (a 7 GB table no longer pushes the seller's other files out of
// the system's cache, nor makes the system find fresh memory for every page it writes).
// Does nothing where the system has no such requests.
class TWriteBehind {
  public:
    explicit TWriteBehind(const QFileDevice& file) : m_file(file) {}
    void Step();

  private:
    const QFileDevice& m_file;
    qint64 m_started = 0; // the bytes handed to the disk so far
    qint64 m_dropped = 0; // the bytes on the disk whose cached pages were let go
};

// The same for a large file read once from its start to its end: the system is told that the file
// is read in order (it reads further ahead), and each step lets it forget the cached pages of what
// was read before the last few megabytes. A 7 GB table read at the start then takes the same
// little memory for its pages over and over, instead of finding fresh memory for every page of it
// (which costs a virtual machine many times the reading) and pushing the seller's other files out
// of the cache. Does nothing where the system has no such requests.
class TReadBehind {
  public:
    explicit TReadBehind(const QFileDevice& file);
    void Step();

  private:
    const QFileDevice& m_file;
    qint64 m_dropped = 0; // the bytes read whose cached pages were let go
};

// Reads a file the program keeps its state in. Only a regular file is read (a pipe, a device or a
// folder in its place would block or never end), and at most `maxBytes` of it: either fails with
// TErrc::Damaged. A file that cannot be opened fails with TErrc::Io.
TResult<QByteArray> ReadStateFile(const QString& path, qint64 maxBytes);
// Makes `path` ready for a regular file this program writes, without following any link: a
// symbolic link, pipe, socket or device standing there is removed (never what a link points at); a
// regular file stays (the write replaces it). Fails with TErrc::Io and the reason when a folder
// stands there or the entry cannot be removed.
TStatus ClearForRegularFile(const QString& path);
// Makes `path` a real folder of its own: a symbolic link standing there (even one to a folder) or
// anything else that is no folder is removed first, then the folder is made. Fails with TErrc::Io
// and the reason.
TStatus MakeRealFolder(const QString& path);
// Reads a file the user chose (a list of titles, a description). Only a regular file is read, so a
// pipe or a device named by mistake never blocks or runs without end; at most `maxBytes` of it.
// Fails with TErrc::Refused and why (not a regular file, larger than the limit), or TErrc::Io and
// the system's reason.
TResult<QByteArray> ReadChosenFile(const QString& path, qint64 maxBytes);
// Whether something (a file, a folder, a pipe, a dangling link) stands at `path`.
bool PathTaken(const QString& path);

// The address of a local file for a web page or an editor ("file:///folder/name", its special
// characters escaped).
QString LocalFileAddress(const QString& path);

// Keeps a damaged file aside under its name with ".bad" added, or ".bad.1", ".bad.2", ... when
// earlier copies are there, so none is lost. Returns the name it now has.
TResult<QString> SetAside(const QString& path);
