#include "export/ExportFormat.h"

#include <cerrno>
#include <cstring>

#include "export/JsonWriter.h"
#include "export/NcduExport.h"
#include "export/TextReport.h"

void writeExport(std::FILE* out, ExportFormat format, const ExportedScan& scan) {
    switch (format) {
    case ExportFormat::Json:
        writeJson(out, scan.root, scan.header, scan.comparison);
        return;
    case ExportFormat::Report:
        writeReport(out, scan.root, scan.diskSize, scan.depth, scan.comparison);
        return;
    case ExportFormat::Ncdu:
        writeNcdu(out, scan.root, scan.header);
        return;
    }
}

bool writeExportFile(const std::string& path, ExportFormat format, const ExportedScan& scan,
                     std::string* error) {
    bool toStdout = path == "-";
    std::FILE* out = toStdout ? stdout : std::fopen(path.c_str(), "we");
    if (!out) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    writeExport(out, format, scan);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int failure = errno;
    if (!toStdout && std::fclose(out) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok && error) *error = std::strerror(failure);
    return ok;
}

const char* exportFileSuffix(ExportFormat format) {
    switch (format) {
    case ExportFormat::Json:
        return "json";
    case ExportFormat::Report:
        return "txt";
    case ExportFormat::Ncdu:
        return "json";
    }
    return "";
}
