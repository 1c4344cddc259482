// The desktop's applications for a file type, as the XDG desktop entry and
// MIME application association rules describe them: desktop entries under
// <data dir>/applications, defaults and associations from mimeapps.list, the
// shared MIME database for the file's type and its ancestors. Also the parsing
// of a desktop entry's Exec line into a program and its arguments (no shell).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QFile;
class QMimeType;

namespace desktop {

// Where desktop entries and mimeapps.list files are looked for, most important
// first.
struct DesktopLocations {
    QStringList configDirs; // XDG_CONFIG_HOME, then XDG_CONFIG_DIRS
    QStringList dataDirs;   // XDG_DATA_HOME, then XDG_DATA_DIRS
    QStringList desktops;   // XDG_CURRENT_DESKTOP, lower case

    // From the process environment with the base directory defaults.
    static DesktopLocations fromEnvironment();
};

struct DesktopApplication {
    QString id;               // desktop file ID, e.g. "org.example.Viewer.desktop"
    QString name;             // Name, localised where the entry has it
    QString exec;             // Exec, with the string escapes already undone
    QString icon;             // Icon (a theme name or a file path)
    QString workingDirectory; // Path
    QString entryPath;        // the desktop file
    QStringList mimeTypes;
};

// Undoes the escapes of a desktop entry string value: \s \n \t \r \\.
QString unescapeDesktopValue(const QString& raw);
// Splits a desktop entry list value ("a;b\;c;") into its items.
QStringList splitDesktopList(const QString& raw);

// Splits an Exec value (string escapes already undone) into arguments by the
// quoting rules of desktop entries: arguments are separated by blanks, double
// quotes group, and inside them a backslash escapes " ` $ and \. Nothing when
// a quote is left open or the line is empty.
std::optional<QStringList> splitExec(const QString& exec);

// The command line that opens one file: Exec split as above, then its field
// codes filled in. %f and %F become the file path, %u and %U its file URL, %%
// a percent sign; every other field code is dropped, and an argument that held
// only dropped codes goes away. When Exec names no file field code the path is
// added as the last argument, so the file always reaches the application.
// Nothing when Exec cannot be split or names no program.
std::optional<QStringList> commandLineForFile(const QString& exec, const QString& filePath);

// Reads one desktop entry; nothing when it is not a usable application (not
// Type=Application, Hidden, for a terminal, no or broken Exec, TryExec or the
// program not found).
std::optional<DesktopApplication> readDesktopEntry(const QString& path, const QString& id);

// The desktop's applications, read once from the given locations.
class DesktopApplications {
public:
    explicit DesktopApplications(const DesktopLocations& locations);

    // The applications that open files of this type (or of a type it inherits
    // from): the default one first, then the other registered ones, each once.
    std::vector<DesktopApplication> applicationsForType(const QMimeType& type) const;
    // The default application for the type, or nothing.
    std::optional<DesktopApplication> defaultApplicationForType(const QMimeType& type) const;

private:
    // One mimeapps.list: for each group, (type, desktop IDs) in file order.
    struct ListFile {
        using Entries = std::vector<std::pair<QString, QStringList>>;
        Entries defaults, added, removed;
    };
    const DesktopApplication* find(const QString& id) const;
    // Default and associated applications for exactly one type name.
    void collect(const QString& type, QStringList& defaults, QStringList& associated) const;

    std::vector<DesktopApplication> applications_; // in precedence order
    std::vector<QString> ids_;                     // parallel to applications_
    std::vector<ListFile> lists_;                  // in precedence order
};

// The type of a regular file from its name and content, read through a
// descriptor opened without blocking (a FIFO or device put in a file's place
// never stalls the caller). Invalid when the path is not a readable regular
// file.
QMimeType mimeTypeOfFile(const QString& path);
// Opens a regular file for reading in the same way; false (file untouched)
// when the path is not a readable regular file.
bool openRegularFile(const QString& path, QFile& file);

// Starts the application on the file, detached, without a shell, with the
// process environment as it is. Refuses (false) when the effective user ID is
// not the real one, so a started program never inherits raised rights.
bool startApplication(const DesktopApplication& app, const QString& filePath);

} // namespace desktop
