/*
 * Implements the parts of the text and environment types that need Windows calls: UTF-8 conversion
 * through the Win32 code-page functions, "%n" substitution for arg(), lookups in the C runtime's
 * wide environment, and the temporary and per-user data folders.
 */
#include "qt_stand_in.h"

#include <map>
#include <set>

#include <windows.h>

QString QString::fromUtf8(const char *text)
{
    // The first call only measures. With a -1 length, the count includes the terminating NUL,
    // where fromWCharArray then stops.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    return fromWCharArray(wide.c_str());
}

std::string QString::toUtf8() const
{
    const auto *wide = reinterpret_cast<const wchar_t *>(utf16());
    // An explicit length is passed, so no terminator is counted and the result holds exactly the
    // converted bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, int(size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, int(size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Example: "%2 then %1" with ("a","b") collects {1,2}, maps 1 to "a" and 2 to "b", and yields "b
// then a". Markers with no matching argument are copied unchanged.
QString QString::multiArg(std::initializer_list<QString> args) const
{
    // Marker numbers present, lowest first; the i-th lowest takes argument i.
    auto markerAt = [this](qsizetype i, qsizetype *length) {
        // At most two digits are read, so "%123" is marker 12 followed by a literal "3".
        if (m_s[size_t(i)] != u'%' || i + 1 >= size() || !at(i + 1).isDigit())
            return -1;
        int n = m_s[size_t(i + 1)] - u'0';
        *length = 2;
        if (i + 2 < size() && at(i + 2).isDigit()) {
            n = n * 10 + (m_s[size_t(i + 2)] - u'0');
            *length = 3;
        }
        return n;
    };
    std::set<int> present;
    for (qsizetype i = 0; i < size(); ++i) {
        qsizetype length = 0;
        const int n = markerAt(i, &length);
        // Zero is skipped, so "%0" is never replaced.
        if (n > 0)
            present.insert(n);
    }
    std::map<int, QString> replacement;
    auto arg = args.begin();
    for (int n : present) {
        if (arg == args.end())
            break;
        replacement[n] = *arg++;
    }
    QString out;
    for (qsizetype i = 0; i < size();) {
        qsizetype length = 0;
        const int n = markerAt(i, &length);
        const auto found = replacement.find(n);
        if (n > 0 && found != replacement.end()) {
            out.append(found->second);
            i += length;
        } else {
            out.append(at(i));
            ++i;
        }
    }
    return out;
}

namespace {
// Each byte becomes one code unit unchanged, so only ASCII names look up the expected variable.
std::wstring wideName(const char *name)
{
    std::wstring out;
    for (const char *p = name; *p; ++p)
        out.push_back(wchar_t(static_cast<unsigned char>(*p)));
    return out;
}
} // namespace

// Qt reads the C runtime's wide copy of the environment on Windows.
QString qEnvironmentVariable(const char *name)
{
    const wchar_t *value = _wgetenv(wideName(name).c_str());
    return value ? QString::fromWCharArray(value) : QString();
}

QString qEnvironmentVariable(const char *name, const QString &defaultValue)
{
    const wchar_t *value = _wgetenv(wideName(name).c_str());
    return value ? QString::fromWCharArray(value) : defaultValue;
}

bool qEnvironmentVariableIsSet(const char *name)
{
    return _wgetenv(wideName(name).c_str()) != nullptr;
}

bool qEnvironmentVariableIsEmpty(const char *name)
{
    const wchar_t *value = _wgetenv(wideName(name).c_str());
    // True both when the variable is unset and when it is set to an empty value.
    return !value || !*value;
}

QString QDir::tempPath()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    QString path = fromNativeSeparators(QString::fromWCharArray(buffer, qsizetype(n)));
    // Drops the trailing separator that GetTempPathW leaves, except on a root such as "C:/". For
    // example, "C:\Temp\" becomes "C:/Temp".
    if (path.size() > 3 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString QStandardPaths::writableLocation(StandardLocation location)
{
    if (location == TempLocation)
        return QDir::tempPath();
    // Every location other than TempLocation resolves to the same fixed folder under LOCALAPPDATA.
    // If the variable is unset, the result is empty.
    const QString base = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    return base.isEmpty() ? base : base + QStringLiteral("/QuorlaneCrashHelper");
}
