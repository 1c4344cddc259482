#include "export/ExportFormat.h"

#include "export/JsonWriter.h"
#include "export/TextReport.h"

void writeExport(std::FILE* out, ExportFormat format, const ExportedScan& scan) {
    switch (format) {
    case ExportFormat::Json:
        writeJson(out, scan.root, scan.header);
        return;
    case ExportFormat::Report:
        writeReport(out, scan.root, scan.diskSize, scan.depth);
        return;
    }
}

const char* exportFileSuffix(ExportFormat format) {
    switch (format) {
    case ExportFormat::Json:
        return "json";
    case ExportFormat::Report:
        return "txt";
    }
    return "";
}
