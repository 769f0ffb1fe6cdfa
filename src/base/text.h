#pragma once

#include <QString>

// Removes leading and trailing characters U+0000 to U+0020 (spaces and control characters), the
// program's one meaning of "trim".
inline QString TrimText(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// A size in bytes as the user reads it: "512 字节", "64 KB", "16 MB", "1.5 MB".
inline QString ByteSizeText(qint64 bytes) {
    const auto in = [bytes](qint64 unit, const char* name) -> QString {
        const QString number = bytes % unit == 0 ? QString::number(bytes / unit)
                                                 : QString::number(double(bytes) / double(unit), 'f', 1);
        return number + QLatin1Char(' ') + QLatin1String(name);
    };
    if (bytes >= (qint64(1) << 20))
        return in(qint64(1) << 20, "MB");
    if (bytes >= 1024)
        return in(1024, "KB");
    return QString::number(bytes) + QStringLiteral(" 字节");
}
