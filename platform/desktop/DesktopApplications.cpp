#include "platform/desktop/DesktopApplications.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace {

// Base directory lists: absolute entries only, as the base directory rules ask.
QStringList absoluteDirs(const QString& value) {
    QStringList out;
    for (const QString& d : value.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << QDir::cleanPath(d);
    return out;
}

QString envDir(const char* name, const QString& fallback) {
    QString v = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(v) ? QDir::cleanPath(v) : fallback;
}

using Group = std::vector<std::pair<QString, QString>>;

// The groups of a desktop entry or mimeapps.list file, keys in file order.
std::map<QString, Group> readKeyFile(const QString& path) {
    std::map<QString, Group> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return groups;
    // Desktop entries are small; anything larger than this is not one.
    constexpr qint64 maxSize = 1 << 20;
    const QString text = QString::fromUtf8(file.read(maxSize));
    Group* current = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = &groups[line.mid(1, line.size() - 2).toString()];
            continue;
        }
        qsizetype eq = line.indexOf(u'=');
        if (!current || eq <= 0) continue;
        current->emplace_back(line.left(eq).trimmed().toString(), line.mid(eq + 1).trimmed().toString());
    }
    return groups;
}

const QString* value(const Group& g, const QString& key) {
    for (const auto& [k, v] : g)
        if (k == key) return &v;
    return nullptr;
}

bool isTrue(const Group& g, const QString& key) {
    const QString* v = value(g, key);
    return v && (*v == u"true" || *v == u"1");
}

// The executable a command names: an absolute path to an executable file, or
// a bare name found on PATH. Relative paths with a folder are not accepted.
QString resolveProgram(const QString& program) {
    if (program.isEmpty()) return {};
    if (QDir::isAbsolutePath(program)) {
        QFileInfo fi(program);
        return fi.isFile() && fi.isExecutable() ? program : QString();
    }
    if (program.contains(u'/')) return {};
    return QStandardPaths::findExecutable(program);
}

// A type name with aliases resolved, so entries naming an alias still match.
QString canonicalType(const QMimeDatabase& db, const QString& name) {
    QMimeType t = db.mimeTypeForName(name);
    return t.isValid() ? t.name() : name;
}

// The desktop IDs a mimeapps.list group gives a type (a type may be named on
// more than one line).
QStringList idsFor(const std::vector<std::pair<QString, QStringList>>& entries, const QString& type) {
    QStringList ids;
    for (const auto& [k, v] : entries)
        if (k == type) ids << v;
    return ids;
}

QString localisedName(const Group& g) {
    const QString locale = QLocale::system().name(); // "de_DE"
    const QString lang = locale.section(u'_', 0, 0);
    for (const QString& key : {QStringLiteral("Name[%1]").arg(locale), QStringLiteral("Name[%1]").arg(lang),
                               QStringLiteral("Name")})
        if (const QString* v = value(g, key); v && !v->isEmpty()) return unescapeDesktopValue(*v);
    return {};
}

} // namespace

DesktopLocations DesktopLocations::fromEnvironment() {
    DesktopLocations loc;
    const QString home = QDir::homePath();
    loc.configDirs << envDir("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    QStringList configDirs = absoluteDirs(qEnvironmentVariable("XDG_CONFIG_DIRS"));
    loc.configDirs << (configDirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : configDirs);
    loc.dataDirs << envDir("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    QStringList dataDirs = absoluteDirs(qEnvironmentVariable("XDG_DATA_DIRS"));
    loc.dataDirs << (dataDirs.isEmpty()
                         ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}
                         : dataDirs);
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        loc.desktops << d.toLower();
    return loc;
}

QString unescapeDesktopValue(const QString& raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        if (c != u'\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        QChar n = raw[++i];
        switch (n.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            out += c;
            out += n;
            break; // not a string escape: kept as written
        }
    }
    return out;
}

QStringList splitDesktopList(const QString& raw) {
    QStringList items;
    QString cur;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\' && i + 1 < raw.size() && raw[i + 1] == u';') {
            cur += u';';
            ++i;
        } else if (raw[i] == u';') {
            items << unescapeDesktopValue(cur);
            cur.clear();
        } else {
            cur += raw[i];
        }
    }
    if (!cur.isEmpty()) items << unescapeDesktopValue(cur);
    items.removeAll(QString());
    for (QString& s : items)
        s = s.trimmed();
    return items;
}

std::optional<QStringList> splitExec(const QString& exec) {
    QStringList args;
    QString cur;
    bool inQuote = false, inArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuote) {
            if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                cur += exec[++i];
            } else if (c == u'"') {
                inQuote = false;
            } else {
                cur += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArg) args << cur;
            cur.clear();
            inArg = false;
        } else if (c == u'"') {
            inQuote = inArg = true;
        } else if (c == u'\\' && i + 1 < exec.size()) {
            // Outside quotes a backslash takes the next character literally.
            cur += exec[++i];
            inArg = true;
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (inQuote) return std::nullopt;
    if (inArg) args << cur;
    if (args.isEmpty()) return std::nullopt;
    return args;
}

std::optional<QStringList> commandLineForFile(const QString& exec, const QString& filePath) {
    std::optional<QStringList> split = splitExec(exec);
    if (!split) return std::nullopt;
    const QString url = QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
    QStringList out;
    bool fileGiven = false;
    for (qsizetype a = 0; a < split->size(); ++a) {
        const QString& arg = (*split)[a];
        if (a > 0 && (arg == u"%f" || arg == u"%F" || arg == u"%u" || arg == u"%U")) {
            out << (arg == u"%f" || arg == u"%F" ? filePath : url);
            fileGiven = true;
            continue;
        }
        QString expanded;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] != u'%' || i + 1 == arg.size()) {
                expanded += arg[i];
                continue;
            }
            const QChar code = arg[++i];
            if (code == u'%') {
                expanded += u'%';
            } else if (a > 0 && (code == u'f' || code == u'F')) {
                expanded += filePath;
                fileGiven = true;
            } else if (a > 0 && (code == u'u' || code == u'U')) {
                expanded += url;
                fileGiven = true;
            } else {
                dropped = true; // %i %c %k and the deprecated codes
            }
        }
        if (a == 0 && expanded.isEmpty()) return std::nullopt; // no program
        if (dropped && expanded.isEmpty()) continue;
        out << expanded;
    }
    if (!fileGiven) out << filePath;
    return out;
}

std::optional<DesktopApplication> readDesktopEntry(const QString& path, const QString& id) {
    auto groups = readKeyFile(path);
    auto it = groups.find(QStringLiteral("Desktop Entry"));
    if (it == groups.end()) return std::nullopt;
    const Group& g = it->second;
    const QString* type = value(g, QStringLiteral("Type"));
    const QString* exec = value(g, QStringLiteral("Exec"));
    if (!type || *type != u"Application" || !exec) return std::nullopt;
    // A terminal application would need a terminal emulator around it.
    if (isTrue(g, QStringLiteral("Hidden")) || isTrue(g, QStringLiteral("Terminal"))) return std::nullopt;
    if (const QString* tryExec = value(g, QStringLiteral("TryExec"));
        tryExec && resolveProgram(unescapeDesktopValue(*tryExec)).isEmpty())
        return std::nullopt;

    DesktopApplication app;
    app.id = id;
    app.entryPath = path;
    app.exec = unescapeDesktopValue(*exec);
    std::optional<QStringList> argv = splitExec(app.exec);
    if (!argv || resolveProgram(argv->front()).isEmpty()) return std::nullopt;
    app.name = localisedName(g);
    if (app.name.isEmpty()) app.name = QFileInfo(id).completeBaseName();
    if (const QString* icon = value(g, QStringLiteral("Icon"))) app.icon = unescapeDesktopValue(*icon);
    if (const QString* wd = value(g, QStringLiteral("Path")))
        app.workingDirectory = unescapeDesktopValue(*wd);
    if (const QString* types = value(g, QStringLiteral("MimeType"))) app.mimeTypes = splitDesktopList(*types);
    return app;
}

DesktopApplications::DesktopApplications(const DesktopLocations& locations) {
    QMimeDatabase db;

    // Desktop entries: the first file with a given ID wins, usable or not (a
    // Hidden entry in a more important folder hides the others).
    QSet<QString> seen;
    for (const QString& dataDir : locations.dataDirs) {
        const QString appDir = dataDir + QStringLiteral("/applications");
        QStringList files;
        QDirIterator it(appDir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& file : files) {
            QString id = QDir(appDir).relativeFilePath(file);
            id.replace(u'/', u'-');
            if (seen.contains(id)) continue;
            seen.insert(id);
            if (std::optional<DesktopApplication> app = readDesktopEntry(file, id)) {
                for (QString& t : app->mimeTypes)
                    t = canonicalType(db, t);
                ids_.push_back(id);
                applications_.push_back(std::move(*app));
            }
        }
    }

    // mimeapps.list files, desktop-specific ones before the general one in
    // each folder.
    QStringList listFiles;
    auto addLists = [&](const QString& dir) {
        for (const QString& desktop : locations.desktops)
            listFiles << dir + u'/' + desktop + QStringLiteral("-mimeapps.list");
        listFiles << dir + QStringLiteral("/mimeapps.list");
    };
    for (const QString& d : locations.configDirs)
        addLists(d);
    for (const QString& d : locations.dataDirs)
        addLists(d + QStringLiteral("/applications"));
    for (const QString& path : listFiles) {
        auto groups = readKeyFile(path);
        if (groups.empty()) continue;
        ListFile lf;
        auto fill = [&](const char* name, std::vector<std::pair<QString, QStringList>>& into) {
            auto g = groups.find(QString::fromLatin1(name));
            if (g == groups.end()) return;
            for (const auto& [k, v] : g->second)
                into.emplace_back(canonicalType(db, k), splitDesktopList(v));
        };
        fill("Default Applications", lf.defaults);
        fill("Added Associations", lf.added);
        fill("Removed Associations", lf.removed);
        lists_.push_back(std::move(lf));
    }
}

const DesktopApplication* DesktopApplications::find(const QString& id) const {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    return it == ids_.end() ? nullptr : &applications_[static_cast<size_t>(it - ids_.begin())];
}

void DesktopApplications::collect(const QString& type, QStringList& defaults, QStringList& associated) const {
    // Removals in a file hold for the associations of the files below it and
    // for the desktop entries' own MimeType lists.
    QSet<QString> removed;
    for (const ListFile& lf : lists_) {
        for (const QString& id : idsFor(lf.defaults, type))
            if (find(id) && !defaults.contains(id)) defaults << id;
        for (const QString& id : idsFor(lf.added, type))
            if (find(id) && !removed.contains(id) && !associated.contains(id)) associated << id;
        for (const QString& id : idsFor(lf.removed, type))
            removed.insert(id);
    }
    for (size_t i = 0; i < applications_.size(); ++i)
        if (applications_[i].mimeTypes.contains(type) && !removed.contains(ids_[i]) &&
            !associated.contains(ids_[i]))
            associated << ids_[i];
}

std::vector<DesktopApplication> DesktopApplications::applicationsForType(const QMimeType& type) const {
    if (!type.isValid()) return {};
    QStringList order;
    std::optional<QString> defaultId;
    QStringList types{type.name()};
    types << type.allAncestors();
    for (const QString& t : types) {
        QStringList defaults, associated;
        collect(t, defaults, associated);
        // The most specific type that names a default decides it; with no
        // default anywhere the first associated application leads.
        if (!defaultId && !defaults.isEmpty()) defaultId = defaults.front();
        for (const QString& id : associated)
            if (!order.contains(id)) order << id;
    }
    if (defaultId) {
        order.removeAll(*defaultId);
        order.prepend(*defaultId);
    }
    std::vector<DesktopApplication> out;
    for (const QString& id : order)
        out.push_back(*find(id));
    return out;
}

std::optional<DesktopApplication>
DesktopApplications::defaultApplicationForType(const QMimeType& type) const {
    std::vector<DesktopApplication> apps = applicationsForType(type);
    if (apps.empty()) return std::nullopt;
    return apps.front();
}

QMimeType mimeTypeOfFile(const QString& path) {
    QFile file;
    if (!openRegularFile(path, file)) return {};
    return QMimeDatabase().mimeTypeForFileNameAndData(path, &file);
}

bool openRegularFile(const QString& path, QFile& file) {
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool startApplication(const DesktopApplication& app, const QString& filePath) {
    if (geteuid() != getuid()) {
        foundation::NSLog("Not starting %@ while running with raised rights", app.id.toStdString());
        return false;
    }
    std::optional<QStringList> argv = commandLineForFile(app.exec, filePath);
    QString program = argv ? resolveProgram(argv->takeFirst()) : QString();
    if (program.isEmpty()) {
        foundation::NSLog("Cannot start %@: no program in its Exec line", app.id.toStdString());
        return false;
    }
    QString workingDirectory = QFileInfo(app.workingDirectory).isDir() ? app.workingDirectory : QString();
    if (!QProcess::startDetached(program, *argv, workingDirectory)) {
        foundation::NSLog("Failed starting %@ for %@", app.id.toStdString(), filePath.toStdString());
        return false;
    }
    return true;
}

} // namespace desktop
