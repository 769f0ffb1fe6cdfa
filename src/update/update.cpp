/*
 * Fetches, checks and stages program updates from the publisher's server, and writes the script
 * that puts them in place. The publisher's signed texts come first: signedLines checks an Ed25519
 * signature, and ReadSignedManifest or ReadSignedVersion reads the signed lines. For each program,
 * DownloadUpdate calls fetchSigned to get and check the bytes, then writeTrial to write them as
 * bak/NAME.check and run their self-test. Only then does it rename each trial to its staged name
 * in bak/. WriteUpdateScript reads what bak/ then holds, writes a script that waits for the
 * programs to end and swaps the files, and starts that script detached.
 */
#include "update/update.h"

#include "base/ansi.h"
#include "base/servicekeys.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "web/httpclient.h"

#include "base/signature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

namespace {

// A path inside single quotes for the POSIX shell (a quote in it closed, escaped and reopened).
QString shellQuoted(const QString& path) {
    // Example: a'b becomes 'a'\''b'. The quote ends the quoted part, \' adds one literal quote,
    // and a new quoted part begins; inside single quotes no other character is special.
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

} // namespace

bool IsVersionText(const QString& text) {
    static const QRegularExpression version(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,5}){0,3}$"));
    return version.match(text).hasMatch();
}

int CompareVersions(const QString& a, const QString& b) {
    const QStringList x = a.split(QLatin1Char('.')), y = b.split(QLatin1Char('.'));
    // Parts compare as numbers, and a part one side lacks counts as 0. "1.10" against "1.9" gives
    // 1 (10 > 9), and "1.2" against "1.2.0" gives 0. A part that is not a number also reads as 0.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const int m = x.value(i).toInt(), n = y.value(i).toInt();
        if (m != n)
            return m < n ? -1 : 1;
    }
    return 0;
}

bool IsNewVersion(const QString& latest, const QString& current) {
    if (!IsVersionText(latest))
        return false;
    // A program that cannot tell its own version cannot tell an older one either.
    if (!IsVersionText(current))
        return true;
    // Example: latest "1.5" against current "1.4.9" differs first in the second part (5 > 4), so
    // it is new.
    return CompareVersions(latest, current) > 0;
}

QString UpdateAddress(const QString& publisher, const QString& fileName) {
    QString server = publisher;
    // Every trailing slash is removed, so the server text may end in any number of them. An empty
    // fileName means the window program's executable name.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server + QLatin1Char('/') + (fileName.isEmpty() ? TPaths::WindowExecutableName() : fileName);
}

QString SignatureAddress(const QString& publisher, const QString& fileName) {
    // The signature sits beside the program, under the same address plus ".sig".
    return UpdateAddress(publisher, fileName) + QStringLiteral(".sig");
}

namespace {

// Every signed manifest must begin with this line, newline included; signedLines refuses a file
// that does not.
const QByteArray ManifestHead = "Tovrel update signature 1\n";
// Starts the line that holds the base64 signature. Everything before that line is the signed
// message.
const QByteArray SignatureKey = "signature ";

TError badReply(const QString& why) {
    return MakeError(TErrc::BadReply, why);
}

} // namespace

QByteArray ManifestText(const TUpdateManifest& manifest) {
    // Builds the manifest in the fixed order file, version, length, sha256, each line ending in a
    // newline, with the digest in lowercase hex. A 1234-byte file gives the line "length 1234".
    // Any change to this text changes the bytes a signature covers.
    return ManifestHead + "file " + manifest.File.toUtf8() + '\n' + "version " + manifest.Version.toUtf8() +
           '\n' + "length " + QByteArray::number(manifest.Length) + '\n' + "sha256 " +
           manifest.Sha256.toHex() + '\n';
}

namespace {

// The signed lines of a file of the publisher (the part before its "signature " line), checked
// under the key; `head` is the file's first line.
TResult<QByteArray> signedLines(const QByteArray& file, const QByteArray& head, const QByteArray& publicKey) {
    // The head includes its newline, so a first line that merely begins with the head's words is
    // refused.
    if (!file.startsWith(head))
        return badReply(QStringLiteral("签名文件的格式无法识别"));
    // Searching for a newline followed by the key makes the signature a whole line after the head.
    // The first such line counts, and nothing after it is signed.
    const qsizetype at = file.indexOf(QByteArray('\n' + SignatureKey));
    if (at < 0)
        return badReply(QStringLiteral("签名文件里没有签名"));
    // The message keeps the newline before the signature line. For "H\nversion 1.2\nsignature X\n"
    // it is "H\nversion 1.2\n", exactly the bytes the signature must cover.
    const QByteArray message = file.left(at + 1);
    // The encoded signature runs from after the key to the next newline, or to the end of a file
    // with no final newline. Trimming then drops a carriage return or spaces.
    qsizetype end = file.indexOf('\n', at + 1);
    if (end < 0)
        end = file.size();
    const QByteArray encoded = file.mid(at + 1 + SignatureKey.size(), end - at - 1 - SignatureKey.size());
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return badReply(QStringLiteral("签名文件里的签名无法读取"));
    // No line of the message is read until the check passes; the verifier's own reason goes into
    // the error.
    if (const TStatus verified = VerifyEd25519(publicKey, message, *decoded); !verified)
        return badReply(QStringLiteral("签名不是发布者的（") + verified.error().Detail +
                        QStringLiteral("）"));
    return message;
}

const QByteArray VersionHead = "Tovrel latest version 1\n";

} // namespace

TResult<TUpdateManifest> ReadSignedManifest(const QByteArray& signatureFile, const QByteArray& publicKey) {
    // Only lines that passed the signature check are parsed, so no manifest field can come from
    // after the signature line.
    const TResult<QByteArray> signedPart = signedLines(signatureFile, ManifestHead, publicKey);
    if (!signedPart)
        return signedPart.error();
    const QByteArray& message = *signedPart;

    // Signed: what it says can be read.
    TUpdateManifest manifest;
    bool hasLength = false;
    // Each line splits at its first space into key and value. Unknown keys, and the empty piece
    // after the last newline, are ignored; a key given twice keeps its last value.
    for (const QByteArray& line : message.mid(ManifestHead.size()).split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space >= 0 ? line.mid(space + 1) : QByteArray();
        if (key == "file") {
            manifest.File = QString::fromUtf8(value);
        } else if (key == "version") {
            manifest.Version = QString::fromUtf8(value);
        } else if (key == "length") {
            // hasLength records whether the last length value parsed as a whole number; "12a"
            // leaves it false.
            manifest.Length = value.toLongLong(&hasLength);
        } else if (key == "sha256") {
            manifest.Sha256 = QByteArray::fromHex(value);
            // Together the two checks require 64 characters that decode to 32 bytes, the size of a
            // SHA-256 digest. Anything else clears the digest, so the check below refuses the
            // manifest.
            if (manifest.Sha256.size() != 32 || value.size() != 64)
                manifest.Sha256.clear();
        }
    }
    // A length of 0 or less, a version such as "1.x", or a missing file name or digest refuses the
    // whole manifest.
    if (manifest.File.isEmpty() || !IsVersionText(manifest.Version) || !hasLength || manifest.Length <= 0 ||
        manifest.Sha256.isEmpty())
        return badReply(QStringLiteral("签名文件缺少文件名、版本、长度或摘要"));
    return manifest;
}

QString VersionFileAddress(const QString& publisher) {
    // The version file needs no file name: it is the window program's address plus ".version".
    return UpdateAddress(publisher) + QStringLiteral(".version");
}

QByteArray VersionFileText(const QString& version) {
    // The text a version file must carry: the version head, then one version line.
    return VersionHead + "version " + version.toUtf8() + '\n';
}

TResult<QString> ReadSignedVersion(const QByteArray& versionFile, const QByteArray& publicKey) {
    const TResult<QByteArray> message = signedLines(versionFile, VersionHead, publicKey);
    if (!message)
        return message.error();
    QString version;
    // The last "version " line wins. The text after its 8-character key is trimmed and must still
    // be version text.
    for (const QByteArray& line : message->mid(VersionHead.size()).split('\n'))
        if (line.startsWith("version "))
            version = QString::fromUtf8(line.mid(8)).trimmed();
    if (!IsVersionText(version))
        return badReply(QStringLiteral("版本文件没有写明版本"));
    return version;
}

TJobResult CheckPublishedVersion(const TJobContext& job, const QByteArray& publicKey) {
    TJobResult result;
    // fail reports Stopped instead of Failed when the job was stopped, because a stop can make the
    // download fail; either way it logs the reason.
    const auto fail = [&](const QString& why) {
        result.Outcome = job.Stopped() ? TJobOutcome::Stopped : TJobOutcome::Failed;
        result.Summary = why;
        job.Report().Log(QStringLiteral("检测更新：") + why);
        return result;
    };
    if (publicKey.isEmpty())
        return fail(QStringLiteral("这个版本没有内置发布者的公钥，无法确认发布者的版本"));
    // The download uses the job's stop flag and service settings, and is capped at 4096 bytes. A
    // version file holds only the head, a version line and a signature line.
    THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
    const QString address = VersionFileAddress(job.Service().Value(TServiceKey::PublisherServer));
    constexpr qint64 MaxVersionFileBytes = 4096;
    const TResult<QByteArray> file = tc.Download(address, MaxVersionFileBytes);
    if (!file) {
        // A 404 is not a failure here. The result goes back as constructed, with no version
        // produced, after a log line naming the address.
        if (file.error().HttpStatus == 404) {
            // The publisher publishes no version file: the caller's own setting counts.
            job.Report().Log(QStringLiteral("检测更新：发布者没有版本文件（") + address +
                             QStringLiteral("）"));
            return result;
        }
        return fail(QStringLiteral("无法连接发布者：") + file.error().Detail);
    }
    const TResult<QString> version = ReadSignedVersion(*file, publicKey);
    if (!version)
        return fail(QStringLiteral("发布者的版本文件不可信：") + version.error().Detail);
    // On success, the verified version is the single produced value and Count is 1.
    result.Produced = {*version};
    result.Count = 1;
    return result;
}

QByteArray BuiltInUpdateKey() {
    // The key is compiled in as base64 through TOVREL_UPDATE_PUBLIC_KEY. CheckPublishedVersion and
    // DownloadUpdate refuse an empty key.
    return QByteArray::fromBase64(QByteArrayLiteral(TOVREL_UPDATE_PUBLIC_KEY));
}

namespace {

// What this build is, as an executable's header names it.
#if defined(Q_OS_WIN)
#if defined(Q_PROCESSOR_X86_64)
constexpr quint16 ThisMachine = 0x8664;
#elif defined(Q_PROCESSOR_ARM_64)
constexpr quint16 ThisMachine = 0xAA64;
#elif defined(Q_PROCESSOR_X86_32)
constexpr quint16 ThisMachine = 0x014C;
#else
constexpr quint16 ThisMachine = 0;
#endif
#else
#if defined(Q_PROCESSOR_X86_64)
constexpr quint16 ThisMachine = 62; // EM_X86_64
#elif defined(Q_PROCESSOR_ARM_64)
constexpr quint16 ThisMachine = 183; // EM_AARCH64
#elif defined(Q_PROCESSOR_X86_32)
constexpr quint16 ThisMachine = 3; // EM_386
#elif defined(Q_PROCESSOR_ARM_32)
constexpr quint16 ThisMachine = 40; // EM_ARM
#elif defined(Q_PROCESSOR_RISCV)
constexpr quint16 ThisMachine = 243; // EM_RISCV
#elif defined(Q_PROCESSOR_POWER_64)
constexpr quint16 ThisMachine = 21; // EM_PPC64
#elif defined(Q_PROCESSOR_S390_X)
constexpr quint16 ThisMachine = 22; // EM_S390
#else
constexpr quint16 ThisMachine = 0; // unknown: the class and byte order are still checked
#endif
#endif

quint16 readU16(const QByteArray& bytes, qsizetype at, bool littleEndian) {
    // Reads two bytes in the file's byte order. The bytes 0x3E, 0x00 give 0x003E (62)
    // little-endian and 0x3E00 big-endian. The caller must make sure at + 1 lies inside bytes.
    const auto lo = quint16(uchar(bytes[at])), hi = quint16(uchar(bytes[at + 1]));
    return littleEndian ? quint16(lo | (hi << 8)) : quint16((lo << 8) | hi);
}

quint32 readU32(const QByteArray& bytes, qsizetype at) {
    // Little-endian only. The loop shifts in the highest byte first, so the bytes 0x80, 0x00,
    // 0x00, 0x00 give 0x80.
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uchar(bytes[at + i]);
    return value;
}

} // namespace

TStatus CheckExecutable(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // At least 0x40 bytes are required, so the four bytes at 0x3C can be read; they give the
    // offset of the "PE\0\0" mark.
    if (bytes.size() < 0x40 || !bytes.startsWith("MZ"))
        return badReply(QStringLiteral("下载的文件不是 Windows 程序"));
    const quint32 pe = readU32(bytes, 0x3C);
    // The offset is checked against the size before use: pe + 6 bytes must exist, covering the
    // four-byte mark and the two-byte machine field after it. Widening to qint64 keeps a huge
    // offset from wrapping.
    if (qint64(pe) + 6 > bytes.size() || bytes.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return badReply(QStringLiteral("下载的文件不是 Windows 程序"));
    // A build whose machine value is 0 skips this check and accepts any machine.
    if (ThisMachine != 0 && readU16(bytes, pe + 4, true) != ThisMachine)
        return badReply(QStringLiteral("下载的程序不是为这台电脑的处理器编译的"));
    return {};
#else
    // readU32 serves only the Windows header.
    Q_UNUSED(readU32);
    // e_ident: magic, class, byte order; then e_type and e_machine.
    if (bytes.size() < 64 || !bytes.startsWith("\x7F"
                                               "ELF"))
        return badReply(QStringLiteral("下载的文件不是 Linux 程序"));
    // The class byte must match this build's pointer size (2 for 64-bit, 1 for 32-bit), and the
    // data byte its byte order (1 little, 2 big). Only then are the later fields read in the right
    // order.
    const int wantedClass = sizeof(void*) == 8 ? 2 : 1;
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (uchar(bytes[4]) != wantedClass || uchar(bytes[5]) != (littleEndian ? 1 : 2))
        return badReply(
            QStringLiteral("下载的程序不是为这个系统（%1 位）编译的").arg(wantedClass == 2 ? 64 : 32));
    // The type at offset 16 must mark an executable or a shared object, the type that
    // position-independent programs carry. A relocatable object or a core file is refused.
    const quint16 type = readU16(bytes, 16, littleEndian);
    if (type != 2 && type != 3) // ET_EXEC, ET_DYN
        return badReply(QStringLiteral("下载的文件不是可以运行的程序"));
    // The machine field at offset 18 is compared only when ThisMachine is known.
    if (ThisMachine != 0 && readU16(bytes, 18, littleEndian) != ThisMachine)
        return badReply(QStringLiteral("下载的程序不是为这台电脑的处理器编译的"));
    return {};
#endif
}

QString StagedExecutable(const QString& installDir, const QString& fileName) {
    // Example: installDir /opt/app with an empty fileName gives /opt/app/bak/ followed by the
    // window program's name.
    return QDir(installDir)
        .filePath(QStringLiteral("bak/") + (fileName.isEmpty() ? TPaths::WindowExecutableName() : fileName));
}

QString PreviousExecutable(const QString& installDir) {
    // Matches the $old path that the shell script writes for the window program: its staged copy
    // plus ".old".
    return StagedExecutable(installDir) + QStringLiteral(".old");
}

TResult<QString> VersionAnswer(const QString& program, int timeoutMs) {
    return ProgramAnswer(program, QStringLiteral("--version"), timeoutMs);
}

TResult<QString> ProgramAnswer(const QString& program, const QString& option, int timeoutMs) {
    // Output and errors are read as one stream, because a program may print its version, or its
    // failure, on either.
    QProcess process;
    process.setProgram(program);
    process.setArguments({option});
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // It shows no window; it must not need a display to say its version.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start();
    // The timeout applies to starting and to finishing separately, so the whole wait can last
    // about twice timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return MakeError(TErrc::Refused,
                         QStringLiteral("新版本无法启动（") + process.errorString() + QStringLiteral("）"));
    if (!process.waitForFinished(timeoutMs)) {
        // A program that did not finish in time is killed, and its end is awaited for up to one
        // more second before the error returns.
        process.kill();
        process.waitForFinished(1000);
        return MakeError(TErrc::Refused,
                         QStringLiteral("新版本在 %1 秒内没有回答版本").arg(timeoutMs / 1000));
    }
    // Only the first 4096 bytes count, trimmed. They are read before the exit checks so that a
    // failing program's message can go into the error.
    const QString output = QString::fromUtf8(process.readAll().left(4096)).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return MakeError(TErrc::Refused, QStringLiteral("新版本启动失败（异常退出）"));
    // A non-zero exit code fails, and the error quotes up to 200 characters of output when there
    // is any. Exit 3 with output "bad" names code 3 followed by "bad".
    if (process.exitCode() != 0)
        return MakeError(TErrc::Refused,
                         QStringLiteral("新版本启动失败（退出码 %1%2）")
                             .arg(process.exitCode())
                             .arg(output.isEmpty() ? QString() : QStringLiteral("：") + output.left(200)));
    return output;
}

std::optional<QString> PackageSourceVersion(const QString& package) {
    QProcess process;
    // "apt-cache policy" lists the candidate version the package sources offer for the package.
    process.setProgram(QStringLiteral("apt-cache"));
    process.setArguments({QStringLiteral("policy"), package});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // "Candidate:", not a translation
    process.setProcessEnvironment(environment);
    process.start();
    // A tool that cannot start, or cannot finish within 10 seconds, yields no value at all.
    if (!process.waitForStarted(10000))
        return std::nullopt;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // An epoch such as "1:" is skipped, and only the leading digits and dots are kept. "Candidate:
    // 1:2.3.4-1" captures "2.3.4"; "Candidate: (none)" does not match.
    static const QRegularExpression candidate(QStringLiteral("Candidate:\\s*(?:\\d+:)?([0-9][0-9.]*)"));
    // When nothing matches, captured(1) is the empty text, so the optional then holds an empty
    // text, not nullopt.
    return candidate.match(QString::fromUtf8(process.readAllStandardOutput().left(65536))).captured(1);
}

namespace {
QStringList answerWords(const QString& answer) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Splits on any run of whitespace and drops empty pieces, so leading blanks and newlines
    // produce no empty words.
    return answer.split(blanks, Qt::SkipEmptyParts);
}
} // namespace

QString VersionInAnswer(const QString& answer) {
    // The first word that is version text wins: "app 1.4.2 (Qt 6.5)" gives "1.4.2". Words keep
    // their punctuation, so "6.5)" could never match.
    for (const QString& word : answerWords(answer))
        if (IsVersionText(word))
            return word;
    return {};
}

TStatus CheckSelfTest(const QString& program, const QString& version, int timeoutMs) {
    // The self-test follows the same rules as a version query: it must start, finish in time and
    // exit with 0.
    const TResult<QString> answer = ProgramAnswer(program, QStringLiteral("--self-test"), timeoutMs);
    if (!answer)
        return answer.error();
    // The version must appear as a whole word of the answer. "self-test ok 1.4.2" passes for
    // 1.4.2, but "1.4.2," or "1.4.20" does not.
    if (!answerWords(*answer).contains(version))
        return MakeError(TErrc::Refused, QStringLiteral("新版本报告的版本不是 ") + version);
    return {};
}

namespace {

// One program of an update on its way: the bytes the publisher signed, checked, then written beside
// their place in bak/ and tried there.
struct TFetchedProgram {
    // The published file name the signature was for; it also selects the program's path in bak/.
    QString Name;
    QByteArray Bytes;
};

// Why a program's update was not fetched; `NotPublished` when the publisher has no signature for it
// (HTTP 404), which only an optional program may be.
struct TFetchFailure {
    QString Why;
    bool NotPublished = false; // the publisher has no signature file for it (HTTP 404)
    bool Network = false;      // no reply came: the network may be at fault, not the publisher
};

// Fetches the signature of `name`, then the program, and checks them: the signature verifies under
// the trusted key, is for this file and the offered version, and the server announced and sent
// exactly the signed bytes, which are a program for this system.
std::variant<TFetchedProgram, TFetchFailure> fetchSigned(THttpClient& tc, const TJobContext& job,
                                                         const QString& publisher, const QString& name,
                                                         const TUpdateTrust& trust) {
    // Failures found after the signature arrived are neither a missing publication nor a network
    // fault.
    const auto failure = [](const QString& why) { return TFetchFailure{why, false, false}; };
    // The publisher's word about the program comes first: without it nothing is downloaded.
    constexpr qint64 MaxSignatureBytes = 64 << 10;
    // The signature is capped at 64 KiB, so a huge reply cannot be taken in before any check. A
    // 404 marks the program as not published.
    const TResult<QByteArray> signature = tc.Download(SignatureAddress(publisher, name), MaxSignatureBytes);
    if (!signature) {
        if (signature.error().HttpStatus == 404)
            return TFetchFailure{QStringLiteral("发布者没有签名文件"), true, false};
        return TFetchFailure{QStringLiteral("发布者的签名文件无法下载：") + signature.error().Detail, false,
                             signature.error().Code == TErrc::NoReply};
    }
    // The manifest counts only once it verifies under trust.PublicKey. Its file and version must
    // then be exactly the ones asked for, so a valid signature for another file or version cannot
    // stand in for this one.
    const TResult<TUpdateManifest> manifest = ReadSignedManifest(*signature, trust.PublicKey);
    if (!manifest)
        return failure(manifest.error().Detail);
    if (manifest->File != name)
        return failure(QStringLiteral("签名是为文件 %1 的，不是 %2").arg(manifest->File, name));
    if (manifest->Version != trust.Version)
        return failure(
            QStringLiteral("签名是为版本 %1 的，不是要更新的版本 %2").arg(manifest->Version, trust.Version));
    // The signed length is checked against MaxUpdateBytes before the download starts.
    if (manifest->Length > MaxUpdateBytes)
        return failure(QStringLiteral("签名的文件长度超过 %1").arg(ByteSizeText(MaxUpdateBytes)));

    // A new download starts from nothing: the bytes of a failed one are never added to.
    const TResult<QByteArray> bytes =
        tc.Download(UpdateAddress(publisher, name), MaxUpdateBytes,
                    [&job](qint64 received, qint64 total) { job.Report().Advance(received, total); });
    // A failure with no reply at all is flagged as a network fault, so the seller is told to check
    // the network.
    if (!bytes)
        return TFetchFailure{QStringLiteral("程序无法下载：") + bytes.error().Detail, false,
                             bytes.error().Code == TErrc::NoReply};
    // A reply without an announced length (LastAnnouncedLength below 0) is refused outright.
    if (tc.LastAnnouncedLength() < 0)
        return failure(QStringLiteral("服务器没有告知文件的长度"));
    // Announced, received and signed lengths must all agree. With a signed length of 1000,
    // receiving 998 under an announced 1000 fails, and so does receiving 1000 under an announced
    // 1200.
    if (tc.LastAnnouncedLength() != manifest->Length || bytes->size() != manifest->Length)
        return failure(QStringLiteral("收到 %1 字节（服务器告知 %2 字节），签名的长度是 %3 字节")
                           .arg(bytes->size())
                           .arg(tc.LastAnnouncedLength())
                           .arg(manifest->Length));
    // Compares the raw 32-byte digest of the received bytes with the manifest's decoded digest.
    if (QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256) != manifest->Sha256)
        return failure(QStringLiteral("文件的摘要与签名不符"));
    // Only bytes that match the signature are examined as a program for this system.
    if (const TStatus executable = CheckExecutable(*bytes); !executable)
        return failure(executable.error().Detail);
    return TFetchedProgram{name, *bytes};
}

// Writes the program as bak/NAME.check and runs its self-test there: it must start, work and name
// the offered version. No link in the way is followed.
TStatus writeTrial(const QString& installDir, const TFetchedProgram& program, const QString& version) {
    // Example: the name app gives installDir/bak/app.check, the path DownloadUpdate later renames
    // to bak/app.
    const QString trial = StagedExecutable(installDir, program.Name) + QStringLiteral(".check");
    if (const TStatus cleared = ClearForRegularFile(trial); !cleared)
        return MakeError(cleared.error().Code,
                         QDir::toNativeSeparators(trial) + QStringLiteral("：") + cleared.error().Detail);
    if (const TStatus written = WriteWholeFile(trial, program.Bytes); !written)
        return written;
    // Execute bits for owner, group and others are added so the trial can run its self-test.
    QFile::setPermissions(trial, QFile::permissions(trial) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                     QFileDevice::ExeOther);
    constexpr int StartLimitMs = 30000;
    // The trial gets 30 seconds to start and 30 more to answer. A trial that fails is removed, so
    // no unproven program stays in bak/.
    if (const TStatus starts = CheckSelfTest(trial, version, StartLimitMs); !starts) {
        QFile::remove(trial);
        return starts;
    }
    return {};
}

} // namespace

TJobResult DownloadUpdate(const TJobContext& job, const QString& installDir, const TUpdateTrust& trust) {
    TJobResult result;
    QStringList trials;
    // The seller reads what was wrong: the network (try again later) or the update itself.
    auto fail = [&](const QString& why, bool network = false) {
        for (const QString& trial : trials)
            QFile::remove(trial);
        result.Outcome = job.Stopped() ? TJobOutcome::Stopped : TJobOutcome::Failed;
        result.Summary =
            network
                ? QString(QStringLiteral("更新失败,请检查网络后重新更新！（") + why + QStringLiteral("）"))
                : QString(QStringLiteral("更新失败：") + why);
        job.Report().Log(result.Summary);
        return result;
    };
    // Three checks come before any network use: there is a key, there is a version, and that
    // version is newer than trust.Running. IsNewVersion treats an unreadable running version as
    // older.
    if (trust.PublicKey.isEmpty())
        return fail(QStringLiteral("这个版本没有内置发布者的公钥，无法确认更新的来源"));
    if (!IsVersionText(trust.Version))
        return fail(QStringLiteral("没有可以更新的版本"));
    if (!IsNewVersion(trust.Version, trust.Running))
        return fail(QStringLiteral("版本 %1 不比正在使用的版本 %2 新").arg(trust.Version, trust.Running));
    THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
    const QString publisher = job.Service().Value(TServiceKey::PublisherServer);

    // The window program, then the command line beside it when there is one: both the same
    // version, or neither. A publisher that signs no command line leaves it as it is (it then
    // compares the window program's version, so the update is not offered again).
    QStringList names{TPaths::WindowExecutableName()};
    // cliStaged is computed even when no command line is installed, for the clean-up after the
    // loop.
    const QString cliStaged = StagedExecutable(installDir, TPaths::CliExecutableName());
    // The command line is included only when it exists as a file in installDir beside the window
    // program.
    if (QFileInfo(QDir(installDir).filePath(TPaths::CliExecutableName())).isFile())
        names.append(TPaths::CliExecutableName());
    // staged and trials grow together, one entry each for every program that passed its trial, so
    // index i in both names the same program.
    QStringList staged;
    // The run log names the program a reason is about, unless it is the window program.
    const auto about = [](const QString& name, const QString& why) {
        return name == TPaths::WindowExecutableName() ? why : name + QStringLiteral("：") + why;
    };
    for (const QString& name : names) {
        const std::variant<TFetchedProgram, TFetchFailure> fetched =
            fetchSigned(tc, job, publisher, name, trust);
        if (const TFetchFailure* failure = std::get_if<TFetchFailure>(&fetched)) {
            // Only the command line may lack a signature, and only while the job is not stopped.
            // Any other failure, including any failure of the window program, ends the whole
            // update and removes the trials so far.
            if (name != TPaths::WindowExecutableName() && failure->NotPublished && !job.Stopped()) {
                job.Report().Log(QStringLiteral("发布者没有发布 %1 的新版本，它保持原来的版本").arg(name));
                continue;
            }
            return fail(about(name, failure->Why), failure->Network);
        }
        const TFetchedProgram& program = std::get<TFetchedProgram>(fetched);
        // bak/ is made on every pass, before the trial is written into it.
        if (const TStatus folder = MakeRealFolder(QDir(installDir).filePath(QStringLiteral("bak"))); !folder)
            return fail(QStringLiteral("文件夹 bak 无法创建：") + folder.error().Detail);
        if (const TStatus tried = writeTrial(installDir, program, trust.Version); !tried)
            return fail(about(name, tried.error().Detail));
        // A program is recorded only after its self-test passed, under the same .check path that
        // writeTrial wrote.
        trials.append(StagedExecutable(installDir, name) + QStringLiteral(".check"));
        staged.append(StagedExecutable(installDir, name));
    }
    // A command line staged by an earlier update and not this one must not be put in place with it.
    if (!staged.contains(cliStaged)) {
        // Removing the old staged command line means WriteUpdateScript, which looks for a regular
        // staged file, will not carry it along.
        if (const TStatus cleared = ClearForRegularFile(cliStaged); !cleared)
            return fail(QDir::toNativeSeparators(cliStaged) + QStringLiteral("：") + cleared.error().Detail);
        QFile earlier(cliStaged);
        if (earlier.exists() && !earlier.remove())
            return fail(QDir::toNativeSeparators(cliStaged) + QStringLiteral("：") + earlier.errorString());
    }

    // Only programs that start and name the offered version take the staged copies' places.
    for (qsizetype i = 0; i < staged.size(); ++i) {
        // Each staged path is cleared before the rename; a failed rename ends the update with the
        // system's error text.
        if (const TStatus cleared = ClearForRegularFile(staged[i]); !cleared)
            return fail(QDir::toNativeSeparators(staged[i]) + QStringLiteral("：") + cleared.error().Detail);
        if (std::rename(QFile::encodeName(trials[i]).constData(), QFile::encodeName(staged[i]).constData()) !=
            0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Produced lists the staged paths: the window program first, then the command line when this
    // update staged it.
    result.Produced = staged;
    result.Summary = QStringLiteral("更新文件已准备就绪");
    return result;
}

QStringList UpdateScriptLines(TScriptKind kind, const QString& executable, bool restartNow, qint64 pid,
                              const QStringList& restartArguments, const QStringList& alongside) {
    QStringList lines;
    if (kind == TScriptKind::WindowsBatch) {
        const QString exe = QDir::toNativeSeparators(executable);
        QString dir = QDir::toNativeSeparators(QFileInfo(executable).path());
        // The target ends in a backslash so that copy treats it as a folder.
        if (!dir.endsWith(QLatin1Char('\\')))
            dir += QLatin1Char('\\');
        const QString name = QFileInfo(executable).fileName();
        lines << QStringLiteral("@echo off") << QStringLiteral(":try")
              << QStringLiteral("del \"") + exe + QLatin1Char('"')
              << QStringLiteral("if exist \"") + exe + QStringLiteral("\" goto try")
              << QStringLiteral(":loop")
              << QStringLiteral("copy \".\\bak\\") + name + QStringLiteral("\"  \"") + dir + QLatin1Char('"')
              << QStringLiteral("if not exist \"") + exe + QStringLiteral("\" goto loop");
        // Each extra program gets its own labels, numbered from 2 (:try2, :loop2), so its gotos
        // cannot jump into another program's loops.
        for (qsizetype i = 0; i < alongside.size(); ++i) {
            const QString other = QDir::toNativeSeparators(alongside[i]);
            const QString label = QString::number(i + 2);
            lines << QStringLiteral(":try") + label << QStringLiteral("del \"") + other + QLatin1Char('"')
                  << QStringLiteral("if exist \"") + other + QStringLiteral("\" goto try") + label
                  << QStringLiteral(":loop") + label
                  << QStringLiteral("copy \".\\bak\\") + QFileInfo(alongside[i]).fileName() +
                         QStringLiteral("\"  \"") + dir + QLatin1Char('"')
                  << QStringLiteral("if not exist \"") + other + QStringLiteral("\" goto loop") + label;
        }
        if (restartNow) {
            // start takes its first quoted text as a window title, hence the empty "" before the
            // program. Each restart argument is wrapped in double quotes as it is.
            QString start = QStringLiteral("start \"\" \"") + exe + QLatin1Char('"');
            for (const QString& argument : restartArguments)
                start += QStringLiteral(" \"") + argument + QLatin1Char('"');
            lines << start;
        }
        // %0 is the batch file's own path, so the script deletes itself last.
        lines << QStringLiteral("del %0");
        return lines;
    }
    // The programs, each with its staged copy and the place its old copy is kept: $exe, $staged and
    // $old for the window's, then $exe2, $staged2, $old2 for the next.
    const QStringList programs = QStringList{executable} + alongside;
    // numbered("exe", 0) gives exe and numbered("exe", 1) gives exe2, matching the shell variables
    // defined below.
    auto numbered = [](const char* name, qsizetype i) -> QString {
        return QLatin1String(name) + (i == 0 ? QString() : QString::number(i + 1));
    };
    // Writes the pattern once per program, replacing {exe}, {staged} and {old} with that program's
    // variable names, and joins the copies. For two programs, the pattern "${exe}" in double
    // quotes joined with " | " gives "$exe" | "$exe2", because ${exe} becomes $exe.
    auto each = [&](const QString& pattern, const QString& joint) -> QString {
        QStringList parts;
        for (qsizetype i = 0; i < programs.size(); ++i)
            parts << QString(pattern)
                         .replace(QStringLiteral("{exe}"), numbered("exe", i))
                         .replace(QStringLiteral("{staged}"), numbered("staged", i))
                         .replace(QStringLiteral("{old}"), numbered("old", i));
        return parts.join(joint);
    };
    lines << QStringLiteral("#!/bin/sh")
          << QStringLiteral("# Puts the new Tovrel (and the programs staged with it) in place once none of "
                            "them runs,")
          << QStringLiteral("# keeping the old ones, and puts every old one back when any new one fails its "
                            "self-test;")
          << QStringLiteral("# then removes itself.");
    // Each staged path is the program's own folder plus bak/, which agrees with StagedExecutable
    // for programs in installDir. Each old path is the staged path plus .old.
    for (qsizetype i = 0; i < programs.size(); ++i) {
        const QFileInfo program(programs[i]);
        const QString staged = program.path() + QStringLiteral("/bak/") + program.fileName();
        lines << numbered("exe", i) + QLatin1Char('=') + shellQuoted(programs[i])
              << numbered("staged", i) + QLatin1Char('=') + shellQuoted(staged)
              << numbered("old", i) + QLatin1Char('=') + shellQuoted(staged + QStringLiteral(".old"));
    }
    // running() is true while this process lives and is not a zombie, or while any process's /proc
    // exe link names one of the programs; a pid of 0 or less skips the first test. put writes
    // NAME.new and renames it over the target. place retries put once a second up to 60 times.
    // works runs the self-test with a 30-second limit.
    lines << QStringLiteral("pid=%1").arg(pid) << QStringLiteral("running() {")
          << QStringLiteral("    # The program's own process, unless it has ended (a zombie has ended too).")
          << QStringLiteral("    if [ \"$pid\" -gt 0 ] && kill -0 \"$pid\" 2>/dev/null; then")
          << QStringLiteral("        grep -qs '^State:[[:space:]]*Z' \"/proc/$pid/status\" || return 0")
          << QStringLiteral("    fi")
          << QStringLiteral("    # Any other process that runs one of the programs.")
          << QStringLiteral("    for p in /proc/[0-9]*; do")
          << QStringLiteral("        case \"$(readlink \"$p/exe\" 2>/dev/null)\" in")
          << QStringLiteral("        ") + each(QStringLiteral("\"${exe}\""), QStringLiteral(" | ")) +
                 QStringLiteral(") return 0 ;;")
          << QStringLiteral("        esac") << QStringLiteral("    done") << QStringLiteral("    return 1")
          << QStringLiteral("}")
          << QStringLiteral(
                 "# Copies a program ($1) over another ($2) through a temporary name and a rename.")
          << QStringLiteral("put() {")
          << QStringLiteral("    rm -f \"$2.new\" && cp \"$1\" \"$2.new\" && chmod 755 \"$2.new\" && "
                            "mv -f \"$2.new\" \"$2\"")
          << QStringLiteral("}") << QStringLiteral("# Puts a staged program in place, trying for a minute.")
          << QStringLiteral("place() {") << QStringLiteral("    tries=0")
          << QStringLiteral("    until put \"$1\" \"$2\"; do")
          << QStringLiteral("        tries=$((tries + 1))")
          << QStringLiteral("        if [ \"$tries\" -ge 60 ]; then rm -f \"$2.new\"; return 1; fi")
          << QStringLiteral("        sleep 1") << QStringLiteral("    done") << QStringLiteral("}")
          << QStringLiteral("# Whether a program starts and works (it needs no display for that).")
          << QStringLiteral("works() {")
          << QStringLiteral("    QT_QPA_PLATFORM=offscreen timeout 30 \"$1\" --self-test >/dev/null 2>&1")
          << QStringLiteral("}") << QStringLiteral("# Puts every old program back.")
          << QStringLiteral("restore() {");
    // The joined restore lines are split again, so each program's put command becomes its own
    // script line.
    lines << each(QStringLiteral("    put \"${old}\" \"${exe}\" || { sleep 1; put \"${old}\" \"${exe}\"; }"),
                  QStringLiteral("\n"))
                 .split(QLatin1Char('\n'));
    // Once nothing runs, the script deletes old copies, copies every current program to its old
    // path, places every staged program and runs every self-test, and each && chain stops at its
    // first failure. A failed copy to old touches no program; a failed placement or self-test
    // restores all old programs. Either failure sets ok to 0.
    lines << QStringLiteral("}") << QStringLiteral("while running; do sleep 1; done")
          << QStringLiteral(
                 "# Keeps the old programs, puts the new ones in place and checks that each starts "
                 "and works;")
          << QStringLiteral("# when a step fails, every old program goes back.") << QStringLiteral("ok=1")
          << QStringLiteral("rm -f ") + each(QStringLiteral("\"${old}\""), QStringLiteral(" "))
          << QStringLiteral("if ! { ") +
                 each(QStringLiteral("cp \"${exe}\" \"${old}\""), QStringLiteral(" && ")) +
                 QStringLiteral("; }; then")
          << QStringLiteral("    ok=0")
          << QStringLiteral("elif ! { ") +
                 each(QStringLiteral("place \"${staged}\" \"${exe}\""), QStringLiteral(" && ")) +
                 QStringLiteral("; }; then")
          << QStringLiteral("    restore") << QStringLiteral("    ok=0")
          << QStringLiteral("elif ! { ") + each(QStringLiteral("works \"${exe}\""), QStringLiteral(" && ")) +
                 QStringLiteral("; }; then")
          << QStringLiteral("    restore") << QStringLiteral("    ok=0") << QStringLiteral("fi");
    // The restart runs whatever window program stands at $exe after all this, new or restored,
    // under nohup with its output discarded.
    if (restartNow) {
        QString start = QStringLiteral("nohup \"$exe\"");
        for (const QString& argument : restartArguments)
            start += QLatin1Char(' ') + shellQuoted(argument);
        lines << start + QStringLiteral(" >/dev/null 2>&1 &");
    }
    // After deleting itself, the script exits with status 0 only when ok is 1.
    lines << QStringLiteral("rm -f \"$0\"") << QStringLiteral("[ \"$ok\" = 1 ]");
    return lines;
}

QString UpdateScriptName() {
#ifdef Q_OS_WIN
    return QStringLiteral("update.bat");
#else
    return QStringLiteral("update.sh");
#endif
}

TStatus WriteUpdateScript(const QString& installDir, bool restartNow, const QStringList& restartArguments) {
    // exe is the window program in installDir; the script replaces it and may restart it.
    const QString exe = QDir(installDir).filePath(TPaths::WindowExecutableName());
#ifdef Q_OS_WIN
    const TScriptKind kind = TScriptKind::WindowsBatch;
#else
    const TScriptKind kind = TScriptKind::PosixShell;
#endif
    // The command line goes with the window program when the update staged it (a regular file:
    // a link in bak/ is no staged copy).
    QStringList alongside;
    // When an update did not stage the command line, DownloadUpdate removed any staged copy left
    // from earlier, so what is found here belongs to this update.
    const QFileInfo cliStaged(StagedExecutable(installDir, TPaths::CliExecutableName()));
    if (cliStaged.isFile() && !cliStaged.isSymLink())
        alongside.append(QDir(installDir).filePath(TPaths::CliExecutableName()));
    // The script waits on this process's id. Batch lines end in CRLF and shell lines in LF, and a
    // line end follows the last line too.
    const QString text =
        UpdateScriptLines(kind, exe, restartNow, QCoreApplication::applicationPid(), restartArguments,
                          alongside)
            .join(kind == TScriptKind::WindowsBatch ? QStringLiteral("\r\n") : QStringLiteral("\n")) +
        (kind == TScriptKind::WindowsBatch ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    const QString script = QDir(installDir).filePath(UpdateScriptName());
    if (const TStatus cleared = ClearForRegularFile(script); !cleared)
        return cleared;
    // The batch text goes through TAnsi::Encode; the shell script is written as UTF-8.
    if (const TStatus written =
            WriteWholeFile(script, kind == TScriptKind::WindowsBatch ? TAnsi::Encode(text) : text.toUtf8());
        !written)
        return written;
    // The script is started detached so it can outlive this process, whose end it waits for.
    if (!TShell::StartScriptDetached(script, installDir))
        return MakeError(TErrc::Io, QStringLiteral("无法启动更新脚本"));
    return {};
}
