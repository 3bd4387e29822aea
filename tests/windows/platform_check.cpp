// The platform layer's Windows forms, built with mingw-w64 and run under
// Wine (or on Windows itself). The *_win.cpp sources are compiled unchanged
// against a small stand-in for the Qt types they use. Each row of each table
// prints PASS, FAIL or SKIP; the last line counts them.
//
// The program also serves as its own child process: "--child-env NAME FILE"
// writes what it reads of one variable, "--child-args FILE" writes the
// arguments it was given, "--child-sleep MS" sleeps and exits.

#include "crashhelper/platform/archiver_command.h"
#include "crashhelper/platform/environment.h"
#include "crashhelper/platform/platform_names.h"
#include "crashhelper/platform/process_wait.h"
#include "crashhelper/store/crash_locations.h"
#include "crashhelper/upload/curl_form_path.h"
#include "tests/support/test_files.h"

#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ql;

namespace {

// ---------------------------------------------------------------- helpers

std::wstring wide(const QString &s)
{
    // On Windows wchar_t holds 16 bits, so QString's UTF-16 units are copied as they are,
    // surrogate pairs included; text() below is the reverse.
    return std::wstring(reinterpret_cast<const wchar_t *>(s.utf16()), size_t(s.size()));
}

QString text(const std::wstring &s)
{
    return QString::fromWCharArray(s.c_str(), qsizetype(s.size()));
}


// Visible form of a text in a failure message: non-ASCII as \uXXXX.
std::string shown(const QString &s)
{
    std::string out;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(char(u));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(u));
            out += buffer;
        }
    }
    return out;
}

std::wstring selfPath()
{
    // The running executable's path; each child mode starts this same program.
    wchar_t buffer[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return buffer;
}

bool underWine()
{
    // Wine's ntdll exports wine_get_version and Windows' own ntdll does not, so the lookup tells
    // the two apart.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// One argument as the C runtime's command-line parser reads it back:
// quotes around it when needed, a quote escaped with '\', and the
// backslashes before a quote or the closing quote doubled. QProcess joins
// its arguments by the same documented rules on Windows.
std::wstring quotedArgument(const std::wstring &argument)
{
    // An argument is left bare only when it is non-empty and has no space, tab or quote; an empty
    // one becomes "" so it still counts as an argument.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote. Example: a\"b gives "a\\\"b": the one backslash
        // is doubled and one more escapes the quote. A backslash before any other character stays
        // single.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The program is quoted by the same rule, and the parts are joined by single spaces.
std::wstring commandLine(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    std::wstring line = quotedArgument(program);
    for (const std::wstring &argument : arguments)
        line += L" " + quotedArgument(argument);
    return line;
}

struct Child {
    PROCESS_INFORMATION info = {};
    // When false, info holds no handles, and endChild() does nothing.
    bool started = false;
};

Child startSelf(const std::vector<std::wstring> &arguments)
{
    Child child;
    std::wstring line = commandLine(selfPath(), arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it gets the string's writable buffer. No
    // handles are inherited, and with no environment block given the child gets this process's
    // environment, which the environment cases depend on.
    child.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                                   &child.info)
        != FALSE;
    return child;
}

void endChild(Child &child)
{
    if (!child.started)
        return;
    // A zero wait tells whether the child is still running; a running child is ended with exit
    // code 9 and awaited up to 5 s before its handles close.
    if (WaitForSingleObject(child.info.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(child.info.hProcess, 9);
        WaitForSingleObject(child.info.hProcess, 5000);
    }
    CloseHandle(child.info.hThread);
    CloseHandle(child.info.hProcess);
    // Cleared so a second call is harmless.
    child.started = false;
}

// Runs this program with `arguments` to its end; its exit code, or -1.
int runSelf(const std::vector<std::wstring> &arguments)
{
    Child child = startSelf(arguments);
    if (!child.started)
        return -1;
    // Stays DWORD(-1), which is int -1, when the child has not ended within 20 s; endChild() then
    // terminates it.
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(child.info.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(child.info.hProcess, &code);
    endChild(child);
    return int(code);
}

std::wstring temporaryFolder()
{
    // Made once per run and named after the process id, so runs side by side do not share files;
    // wmain() removes it after the last case.
    static std::wstring folder;
    if (folder.empty()) {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        folder = std::wstring(base) + L"ql-platform-check-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

// Texts are exchanged with the child as UTF-16 files, one per line.
bool writeLines(const std::wstring &path, const std::vector<std::wstring> &lines)
{
    // CREATE_ALWAYS truncates an earlier file; every line ends with '\n', and the text is written
    // as raw UTF-16 without a byte-order mark.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::wstring all;
    for (const std::wstring &line : lines)
        all += line + L'\n';
    DWORD written = 0;
    const DWORD bytes = DWORD(all.size() * sizeof(wchar_t));
    // Only a complete write counts as success, which the child turns into exit code 0.
    const bool ok = WriteFile(file, all.data(), bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    return ok;
}

std::vector<std::wstring> readLines(const std::wstring &path)
{
    std::vector<std::wstring> lines;
    // A missing file gives no lines, which callers report as a wrong line count.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lines;
    // One read of up to 65536 characters; text after the last '\n' is dropped, which loses nothing
    // written by writeLines().
    std::wstring all(65536, L'\0');
    DWORD read = 0;
    ReadFile(file, all.data(), DWORD(all.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    all.resize(read / sizeof(wchar_t));
    size_t start = 0;
    for (size_t end; (end = all.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

// ------------------------------------------------------------ child modes

int childEnvironment(const wchar_t *name, const wchar_t *output)
{
    // The process environment block and the C runtime's copy are read separately, and each is
    // written on its own line. "<unset>" stands for a variable the block reports with zero length;
    // exit code 3 means the file was not written.
    wchar_t buffer[4096] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, DWORD(std::size(buffer)));
    const wchar_t *crt = _wgetenv(name);
    return writeLines(output, {n ? std::wstring(buffer, n) : L"<unset>", crt ? crt : L"<unset>"})
        ? 0
        : 3;
}

int childArguments(int argc, wchar_t **argv, const wchar_t *output)
{
    // What the C runtime gave main, then what the system's own parser reads.
    std::vector<std::wstring> lines;
    // argv[1] is --child-args and argv[2] the output file, so index 3 starts the arguments under
    // test; the same offset is used for the system's parse.
    for (int i = 3; i < argc; ++i)
        lines.push_back(argv[i]);
    int count = 0;
    wchar_t **parsed = CommandLineToArgvW(GetCommandLineW(), &count);
    // The "--" line separates the two readings; roundTrip() expects the list, "--", then the list
    // again.
    lines.push_back(L"--");
    for (int i = 3; parsed && i < count; ++i)
        lines.push_back(parsed[i]);
    LocalFree(parsed);
    return writeLines(output, lines) ? 0 : 3;
}

// ------------------------------------------------------------------ cases

struct Outcome {
    // A default Outcome passes, so pass() needs no fields.
    enum Kind { Pass, Fail, Skip } kind = Pass;
    std::string detail;
};

Outcome pass() { return {}; }
Outcome fail(const std::string &detail) { return {Outcome::Fail, detail}; }
Outcome skip(const std::string &detail) { return {Outcome::Skip, detail}; }

struct Case {
    std::string name;
    std::function<Outcome()> run;
};

const char *resultName(ProcessWaitResult r)
{
    switch (r) {
    case ProcessWaitResult::Ended: return "Ended";
    case ProcessWaitResult::TimedOut: return "TimedOut";
    case ProcessWaitResult::Failed: return "Failed";
    }
    // Reached only for a value outside the three listed.
    return "?";
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - start)
        .count();
}

// -- bounded process wait

// Handles this process has open. Wine answers GetProcessHandleCount with 0,
// so every handle value a leak could have taken is asked about instead.
int openHandleCount()
{
    // Handle values are multiples of 4; this probes 4 up to 0x1FFFC. GetHandleInformation only
    // succeeds on an open handle.
    int count = 0;
    for (ULONG_PTR value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

void addProcessWaitCases(std::vector<Case> &cases)
{
    // The child sleeps 300 ms under a 20 s bound: the wait must report Ended and return well
    // before the bound, within 15 s.
    cases.push_back({"wait: a child ending within the bound", [] {
        Child child = startSelf({L"--child-sleep", L"300"});
        if (!child.started)
            return fail("child not started");
        const auto start = std::chrono::steady_clock::now();
        const ProcessWaitResult r = waitForProcessEnd(child.info.dwProcessId, 20000);
        const long long ms = millisecondsSince(start);
        endChild(child);
        if (r != ProcessWaitResult::Ended)
            return fail(std::string("got ") + resultName(r));
        return ms < 15000 ? pass() : fail("took " + std::to_string(ms) + " ms");
    }});
    cases.push_back({"wait: a child that has already ended", [] {
        // This child exits at once; the wait below uses this process's own handle, so its end is
        // known before the call under test.
        Child child = startSelf({L"--child-sleep", L"0"});
        if (!child.started)
            return fail("child not started");
        // Its handle stays open here, so the id still names the ended process.
        WaitForSingleObject(child.info.hProcess, 20000);
        const ProcessWaitResult r = waitForProcessEnd(child.info.dwProcessId, 1000);
        endChild(child);
        return r == ProcessWaitResult::Ended ? pass() : fail(std::string("got ") + resultName(r));
    }});
    cases.push_back({"wait: a child still running when the bound runs out", [] {
        // A 60 s child under a 400 ms bound must give TimedOut after 350 to 10000 ms; a negative
        // bound must also give TimedOut and not Failed.
        Child child = startSelf({L"--child-sleep", L"60000"});
        if (!child.started)
            return fail("child not started");
        const auto start = std::chrono::steady_clock::now();
        const ProcessWaitResult r = waitForProcessEnd(child.info.dwProcessId, 400);
        const long long ms = millisecondsSince(start);
        const ProcessWaitResult negative = waitForProcessEnd(child.info.dwProcessId, -5);
        endChild(child);
        if (r != ProcessWaitResult::TimedOut)
            return fail(std::string("got ") + resultName(r));
        if (ms < 350 || ms > 10000)
            return fail("returned after " + std::to_string(ms) + " ms for a 400 ms bound");
        return negative == ProcessWaitResult::TimedOut
            ? pass()
            : fail(std::string("negative bound gave ") + resultName(negative));
    }});
    // Pid 0 must give Failed within 1 s of a 5 s bound, so no waiting happens.
    cases.push_back({"wait: pid 0 fails at once", [] {
        const auto start = std::chrono::steady_clock::now();
        const ProcessWaitResult r = waitForProcessEnd(0, 5000);
        const long long ms = millisecondsSince(start);
        if (r != ProcessWaitResult::Failed)
            return fail(std::string("got ") + resultName(r));
        return ms < 1000 ? pass() : fail("took " + std::to_string(ms) + " ms");
    }});
    cases.push_back({"wait: an unknown pid fails at once", [] {
        const auto start = std::chrono::steady_clock::now();
        const ProcessWaitResult r = waitForProcessEnd(0xFFFFFFF0u, 5000);
        const long long ms = millisecondsSince(start);
        if (r != ProcessWaitResult::Failed)
            return fail(std::string("got ") + resultName(r));
        return ms < 1000 ? pass() : fail("took " + std::to_string(ms) + " ms");
    }});
    // 2000 zero-length waits on a running child must each time out, and the open handles may grow
    // by at most 2 meanwhile. A count of 0 before means the probe itself did not work.
    cases.push_back({"wait: no handle left open over 2000 calls", [] {
        Child child = startSelf({L"--child-sleep", L"60000"});
        if (!child.started)
            return fail("child not started");
        const int before = openHandleCount();
        int wrong = 0;
        for (int i = 0; i < 2000; ++i) {
            if (waitForProcessEnd(child.info.dwProcessId, 0) != ProcessWaitResult::TimedOut)
                ++wrong;
        }
        const int after = openHandleCount();
        endChild(child);
        if (before == 0)
            return fail("the handle count cannot be read");
        if (wrong)
            return fail(std::to_string(wrong) + " calls did not time out");
        return after <= before + 2
            ? pass()
            : fail("handles went from " + std::to_string(before) + " to " + std::to_string(after));
    }});
}

// -- environment

void addEnvironmentCases(std::vector<Case> &cases)
{
    struct Row {
        const char *name;
        const char *variable;
        QString value;
    };
    const std::vector<Row> rows = {
        {"accented user folder", "QL_CHECK_ACCENTED",
         QStringLiteral("C:\\Users\\\u00C9lodie M\u00FCller\\AppData\\Local\\Quorlane\\crashes")},
        {"Cyrillic", "QL_CHECK_CYRILLIC", QStringLiteral("C:\\Users\\\u041F\u0451\u0442\u0440")},
        {"Chinese and Japanese", "QL_CHECK_CJK", QStringLiteral("D:\\\u7528\u6237\\\u30C7\u30FC\u30BF")},
        {"Greek and Arabic", "QL_CHECK_GREEK_ARABIC",
         QStringLiteral("\u03A3\u03C6\u03AC\u03BB\u03BC\u03B1 \u0645\u0644\u0641")},
        {"outside the basic plane", "QL_CHECK_SURROGATES", QStringLiteral("x\U0001F600y\U00020000z")},
    };
    for (const Row &row : rows) {
        cases.push_back({std::string("environment: ") + row.name, [row] {
            // The value is then read back three ways: through qEnvironmentVariable, through the
            // process block, and by a child that inherits the environment and reads both its block
            // and its C runtime copy.
            platform::setEnvironmentVariable(row.variable, row.value);
            if (qEnvironmentVariable(row.variable) != row.value)
                return fail("the C runtime reads back " + shown(qEnvironmentVariable(row.variable)));
            wchar_t buffer[4096] = {};
            const std::wstring name = wide(QString::fromLatin1(row.variable));
            const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, DWORD(std::size(buffer)));
            if (text(std::wstring(buffer, n)) != row.value)
                return fail("the process block reads back " + shown(text(std::wstring(buffer, n))));
            // The variable's name is part of the file name, so rows write separate files.
            const std::wstring output = temporaryFolder() + L"\\env-" + name + L".txt";
            if (runSelf({L"--child-env", name, output}) != 0)
                return fail("the child failed");
            const std::vector<std::wstring> seen = readLines(output);
            if (seen.size() != 2)
                return fail("the child wrote " + std::to_string(seen.size()) + " lines");
            if (text(seen[0]) != row.value)
                return fail("the child's process block has " + shown(text(seen[0])));
            if (text(seen[1]) != row.value)
                return fail("the child's C runtime has " + shown(text(seen[1])));
            return pass();
        }});
    }
}

// -- PowerShell command text

// Reads one single-quoted PowerShell string at `pos`: any of the five
// apostrophes opens and closes it, and two of them in a row stand for one.
bool isApostrophe(char16_t c)
{
    // The ASCII apostrophe and U+2018, U+2019, U+201A, U+201B all count alike.
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}

// Example: 'l''x' gives l'x and leaves pos after the closing apostrophe. Two different apostrophes
// in a row also stand for one, the first. An unterminated string returns false.
bool readQuoted(const QString &command, qsizetype &pos, QString *out)
{
    if (pos >= command.size() || !isApostrophe(command.at(pos).unicode()))
        return false;
    ++pos;
    out->clear();
    while (pos < command.size()) {
        const char16_t c = command.at(pos).unicode();
        if (isApostrophe(c)) {
            if (pos + 1 < command.size() && isApostrophe(command.at(pos + 1).unicode())) {
                out->append(QChar(c));
                pos += 2;
                continue;
            }
            ++pos;
            return true;
        }
        out->append(QChar(c));
        ++pos;
    }
    return false;
}

bool readLiteral(const QString &command, qsizetype &pos, const QString &expected)
{
    // Only an exact match at pos advances it.
    if (command.mid(pos, expected.size()) != expected)
        return false;
    pos += expected.size();
    return true;
}

// A wildcard pattern as PowerShell reads -Path: '`' makes the next character
// literal; '*', '?', '[' and ']' are wildcards otherwise. Returns the literal
// text before the first wildcard and the rest, still escaped.
void splitPattern(const QString &pattern, QString *literal, QString *rest)
{
    literal->clear();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern.at(i).unicode();
        if (c == u'`' && i + 1 < pattern.size()) {
            literal->append(pattern.at(++i));
            continue;
        }
        if (c == u'*' || c == u'?' || c == u'[' || c == u']') {
            *rest = pattern.mid(i);
            return;
        }
        literal->append(QChar(c));
    }
    rest->clear();
}

void addPowerShellCases(std::vector<Case> &cases)
{
    struct Row {
        const char *name;
        QString source;
        QString archive;
    };
    const std::vector<Row> rows = {
        {"plain", QStringLiteral("C:/Temp/bundle"), QStringLiteral("C:/Temp/out.zip")},
        {"ASCII apostrophe", QStringLiteral("C:/Users/l'export"), QStringLiteral("C:/o'k/a.zip")},
        {"left single quote", QStringLiteral("C:/a\u2018b"), QStringLiteral("C:/\u2018.zip")},
        {"right single quote", QStringLiteral("C:/a\u2019b"), QStringLiteral("C:/\u2019.zip")},
        {"low single quote", QStringLiteral("C:/a\u201Ab"), QStringLiteral("C:/\u201A.zip")},
        {"reversed single quote", QStringLiteral("C:/a\u201Bb"), QStringLiteral("C:/\u201B.zip")},
        {"all five quotes and an injection",
         QStringLiteral("C:/x'\u2018\u2019\u201A\u201B; Remove-Item C:/ -Recurse; '"),
         QStringLiteral("C:/o'; exit 1; '.zip")},
        {"brackets in the user folder", QStringLiteral("C:/Users/Jean [Admin]/AppData/b"),
         QStringLiteral("C:/Users/Jean [Admin]/out.zip")},
        {"star, question mark and backtick", QStringLiteral("C:/a*b/c?d/e`f"),
         QStringLiteral("C:/o.zip")},
        {"quote next to a bracket", QStringLiteral("C:/l'[1]\u2019]"), QStringLiteral("C:/o.zip")},
        {"accents and placeholders", QStringLiteral("C:/\u00C9l\u00E9onore/%1 %2"),
         QStringLiteral("C:/%2.zip")},
    };
    for (const Row &row : rows) {
        cases.push_back({std::string("powershell command: ") + row.name, [row] {
            const QString command = platform::powerShellCompressCommand(row.source, row.archive);
            qsizetype pos = 0;
            QString path;
            QString destination;
            // The command must be exactly Compress-Archive -Path '...' -DestinationPath '...'
            // -Force, with nothing after it.
            if (!readLiteral(command, pos, QStringLiteral("Compress-Archive -Path "))
                || !readQuoted(command, pos, &path)
                || !readLiteral(command, pos, QStringLiteral(" -DestinationPath "))
                || !readQuoted(command, pos, &destination)
                || !readLiteral(command, pos, QStringLiteral(" -Force")) || pos != command.size())
                return fail("unexpected command shape: " + shown(command));
            QString literal;
            QString rest;
            splitPattern(path, &literal, &rest);
            // The -Path pattern must match the source folder itself followed by one unescaped *,
            // so it takes the folder's entries and no character of the folder's name acts as a
            // wildcard. Example: source C:/a*b needs path C:\a`*b\*.
            const QString folder = QDir::toNativeSeparators(row.source) + QStringLiteral("\\");
            if (literal != folder)
                return fail("-Path matches under " + shown(literal));
            if (rest != QStringLiteral("*"))
                return fail("-Path wildcards after the folder: " + shown(rest));
            // Compress-Archive resolves the destination's folder as a
            // pattern and takes its file name as written.
            const qsizetype nameStart = destination.lastIndexOf(QLatin1Char('\\')) + 1;
            QString destinationFolder;
            QString destinationRest;
            splitPattern(destination.left(nameStart), &destinationFolder, &destinationRest);
            if (!destinationRest.isEmpty()
                || destinationFolder + destination.mid(nameStart)
                        != QDir::toNativeSeparators(row.archive))
                return fail("-DestinationPath reads " + shown(destination));
            return pass();
        }});
    }
}

// -- the archiver's program and its arguments on a command line

void addArchiverProgramCases(std::vector<Case> &cases)
{
    struct Row {
        const char *name;
        const wchar_t *systemRoot;  // nullptr: unset
        QString expected;
    };
    // Each row expects the program under the system folder, falling back to C:/Windows when
    // SystemRoot is unset, empty or relative.
    const QString tail = QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe");
    const std::vector<Row> rows = {
        {"system folder from SystemRoot", L"D:\\Win", QStringLiteral("D:/Win/") + tail},
        {"trailing separator", L"E:\\Windows\\", QStringLiteral("E:/Windows/") + tail},
        {"SystemRoot unset", nullptr, QStringLiteral("C:/Windows/") + tail},
        {"SystemRoot empty", L"", QStringLiteral("C:/Windows/") + tail},
        {"SystemRoot relative", L"Windows", QStringLiteral("C:/Windows/") + tail},
    };
    for (const Row &row : rows) {
        cases.push_back({std::string("archiver program: ") + row.name, [row] {
            // The previous SystemRoot is restored right after the call, before any check can
            // return, so one row does not affect the next.
            const std::wstring saved = _wgetenv(L"SystemRoot") ? _wgetenv(L"SystemRoot") : L"";
            _wputenv_s(L"SystemRoot", row.systemRoot ? row.systemRoot : L"");
            const platform::ArchiverCommand command =
                platform::archiverCommand(QStringLiteral("C:/a"), QStringLiteral("C:/b.zip"));
            _wputenv_s(L"SystemRoot", saved.c_str());
            if (command.program != row.expected)
                return fail("program is " + shown(command.program));
            // The display name must be PowerShell in every row.
            return command.displayName == QStringLiteral("PowerShell")
                ? pass()
                : fail("display name " + shown(command.displayName));
        }});
    }
}

// Arguments given to a child through one Windows command line, as read by
// the child's C runtime and by CommandLineToArgvW.
Outcome roundTrip(const std::vector<std::wstring> &arguments, const std::string &label)
{
    // One counter for every call gives each round trip its own output file.
    static int serial = 0;
    const std::wstring output = temporaryFolder() + L"\\args-" + std::to_wstring(++serial) + L".txt";
    std::vector<std::wstring> childArguments = {L"--child-args", output};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
    // The arguments go through commandLine() and come back through the child's C runtime and
    // CommandLineToArgvW; both readings must equal the list exactly.
    if (runSelf(childArguments) != 0)
        return fail(label + ": the child failed");
    std::vector<std::wstring> expected = arguments;
    expected.push_back(L"--");
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    const std::vector<std::wstring> seen = readLines(output);
    if (seen.size() != expected.size())
        return fail(label + ": " + std::to_string(seen.size()) + " lines instead of "
                    + std::to_string(expected.size()));
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != expected[i])
            return fail(label + ": argument read as " + shown(text(seen[i])) + " instead of "
                        + shown(text(expected[i])));
    }
    return pass();
}

void addArchiverArgumentCases(std::vector<Case> &cases)
{
    // The trailing backslash tests the doubling before the closing quote.
    const std::vector<std::pair<const char *, QString>> rows = {
        {"spaces and apostrophes", QStringLiteral("C:/Users/Jean l'Admin/bundle \u2019x")},
        {"brackets and a trailing backslash", QStringLiteral("C:/Users/[Admin]/b\\")},
        {"accents", QStringLiteral("C:/Users/\u00C9lodie/\u7528\u6237")},
    };
    for (const auto &row : rows) {
        const QString source = row.second;
        cases.push_back({std::string("archiver arguments on a command line: ") + row.first, [source] {
            // The destination adds " out.zip", so it always holds a space.
            const platform::ArchiverCommand command =
                platform::archiverCommand(source, source + QStringLiteral(" out.zip"));
            std::vector<std::wstring> arguments;
            for (const QString &argument : command.arguments)
                arguments.push_back(wide(argument));
            return roundTrip(arguments, "archiver");
        }});
    }
}

// -- curl form paths

// curl's reading of a quoted form file name: '\' escapes the next character.
QString curlReads(const QString &value)
{
    // A value without a leading quote is taken as written. Inside quotes, '\' keeps the next
    // character and the first unescaped quote ends the name; example: "C:\\x" reads C:\x.
    if (!value.startsWith(QLatin1Char('"')))
        return value;
    QString out;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            out.append(value.at(++i));
            continue;
        }
        if (c == QLatin1Char('"'))
            break;
        out.append(c);
    }
    return out;
}

void addCurlFormCases(std::vector<Case> &cases)
{
    const std::vector<std::pair<const char *, QString>> rows = {
        {"plain", QStringLiteral("C:/Users/jean/AppData/Local/Temp/ql-crash-upload-a1/payload.json")},
        {"spaces", QStringLiteral("C:/Users/Jean Dupont/crash archive.zip")},
        {"semicolon and comma", QStringLiteral("C:/Users/a;type=text,b/archive.zip")},
        {"accents", QStringLiteral("C:/Users/\u00C9lodie M\u00FCller/\u7528\u6237.zip")},
        {"UNC share", QStringLiteral("//server/share;x/archive.zip")},
        {"leading blank", QStringLiteral(" C:/x/archive.zip")},
    };
    for (const auto &row : rows) {
        const QString path = row.second;
        cases.push_back({std::string("curl form path: ") + row.first, [path] {
            const QString native = QDir::toNativeSeparators(path);
            // curlFormPath() must give a form value curl reads back as the exact native path.
            const QString formPath = curlFormPath(native);
            if (curlReads(formPath) != native)
                return fail("curl would read " + shown(curlReads(formPath)));
            const QString artifact =
                QStringLiteral("artifact=@") + formPath + QStringLiteral(";type=application/zip");
            const QString payload = QStringLiteral("payloadJson=<") + formPath;
            return roundTrip({L"-F", wide(payload), L"-F", wide(artifact)}, "curl");
        }});
    }
}

// -- the tests' write lock

std::wstring nativeOf(const QString &path)
{
    return wide(QDir::toNativeSeparators(path));
}

bool createFile(const std::wstring &path, const char *content)
{
    // Only the open decides the result; a short write is not reported.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, content, DWORD(strlen(content)), &written, nullptr);
    CloseHandle(file);
    return true;
}

bool canOpenForWriting(const std::wstring &path)
{
    // Asks to write while sharing every kind of access, so the open depends on the lock and not on
    // how this call shares the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE
                                                               | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The folder's access list as text, to compare before and after a lock.
std::wstring accessList(const std::wstring &path)
{
    // Each entry is written as type/flags/mask. "<unreadable>" means the security data could not
    // be read, and "<null>" means there is no access list to walk.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return L"<unreadable>";
    std::wstring out;
    ACL_SIZE_INFORMATION size = {};
    if (dacl && GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        for (DWORD i = 0; i < size.AceCount; ++i) {
            ACE_HEADER *ace = nullptr;
            if (GetAce(dacl, i, reinterpret_cast<void **>(&ace)))
                out += std::to_wstring(ace->AceType) + L"/" + std::to_wstring(ace->AceFlags) + L"/"
                    + std::to_wstring(reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->Mask) + L";";
        }
    } else {
        out = L"<null>";
    }
    // The access list points into the descriptor, so this one free releases both.
    LocalFree(descriptor);
    return out;
}

// The mask denied to everyone by the object's own (not inherited) entries.
DWORD deniedToEveryone(const std::wstring &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return 0;
    // The well-known world SID stands for everyone.
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize);
    DWORD mask = 0;
    ACL_SIZE_INFORMATION size = {};
    if (dacl && GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        for (DWORD i = 0; i < size.AceCount; ++i) {
            ACCESS_DENIED_ACE *ace = nullptr;
            // Only access-denied entries count, and inherit-only ones are skipped because they do
            // not apply to the object itself.
            if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace))
                || ace->Header.AceType != ACCESS_DENIED_ACE_TYPE
                || (ace->Header.AceFlags & INHERIT_ONLY_ACE))
                continue;
            if (EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone))
                mask |= ace->Mask;
        }
    }
    LocalFree(descriptor);
    return mask;
}

void addWriteLockCases(std::vector<Case> &cases)
{
    // Under the lock the file must refuse writing, removal and renaming; afterwards it must allow
    // writing and removal, and that removal is also the cleanup.
    cases.push_back({"write lock: a file can be neither written nor removed", [] {
        const QString folder = text(temporaryFolder()) + QStringLiteral("/lock-file");
        CreateDirectoryW(nativeOf(folder).c_str(), nullptr);
        const std::wstring file = nativeOf(folder + QStringLiteral("/state.json"));
        const std::wstring moved = nativeOf(folder + QStringLiteral("/moved.json"));
        if (!createFile(file, "{}"))
            return fail("fixture not written");
        {
            // The case expects the lock to end with this block.
            test::WriteLock lock(folder + QStringLiteral("/state.json"));
            if (!lock.isLocked())
                return fail("not locked");
            if (canOpenForWriting(file))
                return fail("opened for writing under the lock");
            if (DeleteFileW(file.c_str()))
                return fail("removed under the lock");
            if (MoveFileW(file.c_str(), moved.c_str()))
                return fail("renamed under the lock");
        }
        if (!canOpenForWriting(file))
            return fail("still not writable after the lock");
        return DeleteFileW(file.c_str()) ? pass() : fail("still not removable after the lock");
    }});
    // Under the lock the folder must refuse removal and renaming; afterwards removing it must
    // work.
    cases.push_back({"write lock: a folder can be neither removed nor renamed", [] {
        const QString folder = text(temporaryFolder()) + QStringLiteral("/lock-folder");
        const std::wstring native = nativeOf(folder);
        const std::wstring renamed = native + L"-renamed";
        CreateDirectoryW(native.c_str(), nullptr);
        {
            test::WriteLock lock(folder);
            if (!lock.isLocked())
                return fail("not locked");
            if (RemoveDirectoryW(native.c_str()))
                return fail("removed under the lock");
            if (MoveFileW(native.c_str(), renamed.c_str()))
                return fail("renamed under the lock");
        }
        return RemoveDirectoryW(native.c_str()) ? pass() : fail("still not removable after the lock");
    }});
    cases.push_back({"write lock: a folder's access list denies adding and removing entries", [] {
        const QString folder = text(temporaryFolder()) + QStringLiteral("/lock-acl");
        const std::wstring native = nativeOf(folder);
        CreateDirectoryW(native.c_str(), nullptr);
        const std::wstring before = accessList(native);
        // Denying these three rights for the folder keeps entries from being added or removed.
        const DWORD wanted = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
        DWORD denied = 0;
        {
            test::WriteLock lock(folder);
            if (!lock.isLocked())
                return fail("not locked");
            denied = deniedToEveryone(native);
        }
        const std::wstring after = accessList(native);
        RemoveDirectoryW(native.c_str());
        // Under Wine the case is skipped only when nothing at all was denied; otherwise the checks
        // apply as on Windows.
        if (underWine() && denied == 0)
            return skip("Wine does not keep access lists on files");
        if ((denied & wanted) != wanted)
            return fail("denied mask is " + std::to_string(denied));
        // The access list must read exactly as before the lock.
        return after == before ? pass() : fail("the access list is not restored after the lock");
    }});
    cases.push_back({"write lock: entries of a locked folder can be neither added nor removed", [] {
        const QString folder = text(temporaryFolder()) + QStringLiteral("/lock-entries");
        const std::wstring native = nativeOf(folder);
        CreateDirectoryW(native.c_str(), nullptr);
        const std::wstring existing = native + L"\\crash.json";
        const std::wstring added = native + L"\\added.json";
        const std::wstring addedFolder = native + L"\\added";
        createFile(existing, "{}");
        bool created = false;
        bool folderCreated = false;
        bool removed = false;
        {
            test::WriteLock lock(folder);
            if (!lock.isLocked())
                return fail("not locked");
            created = createFile(added, "x");
            folderCreated = CreateDirectoryW(addedFolder.c_str(), nullptr) != FALSE;
            removed = DeleteFileW(existing.c_str()) != FALSE;
        }
        // Cleanup runs before the verdict. The entry counts as removable afterwards when it can be
        // deleted now or was already deleted under the lock.
        const bool cleanAfter = DeleteFileW(existing.c_str()) || removed;
        DeleteFileW(added.c_str());
        RemoveDirectoryW(addedFolder.c_str());
        RemoveDirectoryW(native.c_str());
        // Under Wine, any addition or removal turns the case into a skip instead of a failure.
        if (underWine() && (created || folderCreated || removed))
            return skip("Wine does not enforce access lists on files");
        if (created || folderCreated)
            return fail("an entry was added under the lock");
        if (removed)
            return fail("an entry was removed under the lock");
        return cleanAfter ? pass() : fail("the entry is still not removable after the lock");
    }});
}

// -- crash identifiers and Windows path rules

struct IdRow {
    const char *name;
    QString id;
    bool valid;
};

// One path component, never the root's own runtime folder.
std::vector<IdRow> basicIdRows()
{
    // Ids that must be refused: empty, . and .., any separator, and the root's runtime folder;
    // plain, accented, or with an inner dot and space, they pass.
    return {
        {"plain", QStringLiteral("20250131_140509_a1"), true},
        {"accented", QStringLiteral("crash-\u00E9t\u00E9"), true},
        {"inner dot and space", QStringLiteral("a.b c"), true},
        {"empty", QString(), false},
        {"dot", QStringLiteral("."), false},
        {"dot dot", QStringLiteral(".."), false},
        {"slash", QStringLiteral("../outside"), false},
        {"backslash", QStringLiteral("..\\outside"), false},
        {"the root's runtime folder", QStringLiteral("Runtime"), false},
    };
}

// What Windows does to a path component: refused wherever Windows would drop
// or read part of the name differently, so a crash root behaves the same on
// every system.
std::vector<IdRow> windowsPathRuleIdRows()
{
    // Rows expect refusal for trailing dots and spaces, device names even with an extension, in
    // any case and with 0 or superscript digits, and characters Windows reserves. Names merely
    // containing a device name stay valid.
    return {
        {"trailing dot", QStringLiteral("abc."), false},
        {"trailing space", QStringLiteral("abc "), false},
        {"dots only", QStringLiteral("..."), false},
        {"device CON", QStringLiteral("CON"), false},
        {"device in lower case", QStringLiteral("nul"), false},
        {"device with an extension", QStringLiteral("PRN.txt"), false},
        {"device AUX", QStringLiteral("AUX"), false},
        {"device COM1", QStringLiteral("COM1"), false},
        {"device COM9 with an extension", QStringLiteral("com9.log"), false},
        {"device LPT1", QStringLiteral("LPT1"), false},
        {"device LPT9", QStringLiteral("Lpt9"), false},
        {"device COM0", QStringLiteral("COM0"), false},
        {"device LPT0 with an extension", QStringLiteral("lpt0.txt"), false},
        {"device COM superscript two", QStringLiteral("COM\u00b2"), false},
        {"device LPT superscript three", QStringLiteral("LPT\u00b3"), false},
        {"device CONIN$", QStringLiteral("CONIN$"), false},
        {"device CONOUT$ with an extension", QStringLiteral("conout$.log"), false},
        {"colon", QStringLiteral("a:b"), false},
        {"less than", QStringLiteral("a<b"), false},
        {"greater than", QStringLiteral("a>b"), false},
        {"double quote", QStringLiteral("a\"b"), false},
        {"pipe", QStringLiteral("a|b"), false},
        {"question mark", QStringLiteral("a?b"), false},
        {"star", QStringLiteral("a*b"), false},
        {"control character", QStringLiteral("a\u0001b"), false},
        {"tab", QStringLiteral("a\tb"), false},
        {"device name as a prefix only", QStringLiteral("CONSOLE"), true},
        {"device name inside", QStringLiteral("my-con-log"), true},
        {"NULL is no device", QStringLiteral("NULL"), true},
    };
}

// Whether a folder made under `root` with the name `id` gets exactly that name.
bool fileSystemKeepsName(const std::wstring &root, const QString &id)
{
    // The folder is made in an empty root, so listing that root shows what name Windows really
    // stored, for example with a trailing dot dropped.
    const std::wstring path = root + L"\\" + wide(id);
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return false;
    WIN32_FIND_DATAW found = {};
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    // Every folder found is removed, so the root is left empty for its own removal.
    for (const std::wstring &name : names)
        RemoveDirectoryW((root + L"\\" + name).c_str());
    return names.size() == 1 && names[0] == wide(id);
}

void addCrashIdCases(std::vector<Case> &cases)
{
    std::vector<IdRow> rows = basicIdRows();
    const std::vector<IdRow> more = windowsPathRuleIdRows();
    rows.insert(rows.end(), more.begin(), more.end());
    for (const IdRow &row : rows) {
        cases.push_back({std::string("crash id: ") + row.name, [row] {
            if (isValidCrashId(row.id) != row.valid)
                return fail(std::string(row.valid ? "refused: " : "accepted: ") + shown(row.id));
            // Every accepted id names exactly one folder of that name here.
            if (!row.valid)
                return pass();
            // One lambda expression serves every row, so this counter is shared and each valid id
            // gets a fresh root.
            static int serial = 0;
            const std::wstring root = temporaryFolder() + L"\\ids-" + std::to_wstring(++serial);
            CreateDirectoryW(root.c_str(), nullptr);
            const bool kept = fileSystemKeepsName(root, row.id);
            RemoveDirectoryW(root.c_str());
            return kept ? pass() : fail("the file system does not keep the name " + shown(row.id));
        }});
    }
}

// Goes depth first: files are deleted and subfolders emptied before their own removal. Failures
// are ignored.
void removeTree(const std::wstring &folder)
{
    WIN32_FIND_DATAW found = {};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Child modes are checked first and need their exact argument counts; any other command line
    // runs all the cases.
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--child-env" && argc == 4)
        return childEnvironment(argv[2], argv[3]);
    if (mode == L"--child-args" && argc >= 3)
        return childArguments(argc, argv, argv[2]);
    if (mode == L"--child-sleep" && argc == 3) {
        // _wtoi reads a non-number as 0, so such a child exits at once.
        Sleep(DWORD(_wtoi(argv[2])));
        return 0;
    }

    // Cases run, and are printed, in the order they are added.
    std::vector<Case> cases;
    addProcessWaitCases(cases);
    addEnvironmentCases(cases);
    addPowerShellCases(cases);
    addArchiverProgramCases(cases);
    addArchiverArgumentCases(cases);
    addCurlFormCases(cases);
    addWriteLockCases(cases);
    addCrashIdCases(cases);

    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Case &c : cases) {
        const Outcome outcome = c.run();
        switch (outcome.kind) {
        case Outcome::Pass:
            ++passed;
            std::printf("PASS  %s\n", c.name.c_str());
            break;
        case Outcome::Fail:
            ++failed;
            std::printf("FAIL  %s: %s\n", c.name.c_str(), outcome.detail.c_str());
            break;
        case Outcome::Skip:
            ++skipped;
            std::printf("SKIP  %s: %s\n", c.name.c_str(), outcome.detail.c_str());
            break;
        }
        // Each result is flushed at once, so lines already printed stay visible even if a later
        // case hangs.
        std::fflush(stdout);
    }
    // Removes whatever the cases left, including files left by cases that returned early.
    removeTree(temporaryFolder());
    std::printf("(under %s)\nplatform: %d passed, %d failed, %d skipped\n",
                underWine() ? "Wine" : "Windows", passed, failed, skipped);
    // Skipped cases do not fail the run; only a failure gives exit code 1.
    return failed == 0 ? 0 : 1;
}
