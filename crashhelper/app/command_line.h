#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ql {

// The three options the crash handler passes to the helper.
struct HelperOptions {
    QString crashId;    // trimmed
    QString crashRoot;  // trimmed
    QString parentPid;  // as given
};

// Sets the Quorlane application's identity on the application object, so
// settings and standard locations are the application's own.
void applyApplicationIdentity();

// Parses the helper's command line (program name first); --help and unknown
// options end the process inside, as the standard parser does.
HelperOptions parseHelperOptions(const QStringList &arguments);

// A base-10 unsigned 32-bit process id other than 0; nothing otherwise.
std::optional<quint32> parseParentPid(const QString &text);

// Publishes a non-blank crash root as QL_CRASH_ROOT (native separators) so
// the store and every child process see it; a blank one changes nothing.
void publishCrashRoot(const QString &crashRoot);

} // namespace ql
