#pragma once

#include "crashhelper/bundle/bundle_types.h"

#include <QString>

namespace ql {

struct BundleContext;
struct PendingCrashReport;

// Builds the support bundle folder of `crashId` for `profile` on the calling
// thread. Returns the report as loaded at the start with its manifest
// replaced by the one written, or an empty report with `errorText` set.
PendingCrashReport buildSupportBundle(const QString &crashId, const BundleContext &context,
                                      BundleProfile profile, const CancelFlag &cancelFlag = {},
                                      QString *errorText = nullptr);

// The same build into `bundleDir` instead of the crash folder's own bundle
// folder (the returned report's bundleDir and manifestPath name it). Used to
// show what a send would carry without touching the crash folder.
PendingCrashReport buildSupportBundleInto(const QString &crashId, const BundleContext &context,
                                          BundleProfile profile, const QString &bundleDir,
                                          const CancelFlag &cancelFlag = {},
                                          QString *errorText = nullptr);

// Copies used by the builder and the export's folder fallback. Each polls
// `cancelFlag` and reports "Export annule." when it was set.
bool copyFileIfExists(const QString &source, const QString &target,
                      const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);
bool copyRedactedFile(const QString &source, const QString &target,
                      const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);
bool copyPath(const QString &source, const QString &target, bool redact,
              const CancelFlag &cancelFlag = {}, QString *errorText = nullptr);

// Whether a file is text-like and so copied through redaction.
bool isRedactableTextFile(const QString &path);

// Whether a file is text by its content, whatever its name: its first
// kilobytes are UTF-8, or UTF-16 after a byte order mark, without a NUL
// character. Such files are redacted too; anything else is copied as bytes.
bool isTextContent(const QString &path);

} // namespace ql
