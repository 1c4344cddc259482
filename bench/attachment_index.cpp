// The attachment index built from a messages database of 50,000 rows whose
// transfer names repeat (as photos named IMG_0001.JPG do), with some rows
// replacing earlier files and folders. For scale, the scan-all-values
// method the numbering replaces is timed on smaller tables.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "classify/ScanIndexes.h"
#include "platform/foundation/DeviceRoot.h"

namespace {

struct Row {
    std::string filename;
    std::string transferName; // empty: absent
};

std::vector<Row> makeRows(size_t count) {
    std::mt19937 random(42);
    std::vector<Row> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Folders mostly new, sometimes an earlier one again.
        size_t folder = random() % 10 == 0 ? random() % (i + 1) : i;
        char dir[64];
        std::snprintf(dir, sizeof dir, "~/Library/SMS/Attachments/%02zx/%02zu/GUID-%zu", folder % 256,
                      folder % 16, folder);
        // 200 distinct names for most rows, so each is repeated hundreds of times.
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04u.JPG", static_cast<unsigned>(random() % 200));
        Row r{std::string(dir) + "/" + name, random() % 20 == 0 ? "" : name};
        rows.push_back(std::move(r));
    }
    return rows;
}

class Device {
public:
    explicit Device(const std::vector<Row>& rows) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "diskpie-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/private/var/mobile/Library/SMS");
        sqlite3* db = nullptr;
        sqlite3_open((root_ + "/private/var/mobile/Library/SMS/sms.db").c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, transfer_name TEXT);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO attachment (filename, transfer_name) VALUES (?, ?)", -1, &insert,
                           nullptr);
        for (const auto& r : rows) {
            sqlite3_bind_text(insert, 1, r.filename.c_str(), -1, SQLITE_TRANSIENT);
            if (r.transferName.empty())
                sqlite3_bind_null(insert, 2);
            else
                sqlite3_bind_text(insert, 2, r.transferName.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        foundation::setDeviceRoot(root_);
    }
    ~Device() {
        foundation::setDeviceRoot("/");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

void BM_LoadAttachmentIndex(benchmark::State& state) {
    auto rows = makeRows(static_cast<size_t>(state.range(0)));
    Device device(rows);
    size_t entries = 0;
    for (auto _ : state) {
        ScanIndexes indexes;
        loadAttachmentIndex(indexes);
        entries = indexes.attachmentIndex.entries().size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LoadAttachmentIndex)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Every candidate tested against every value of the map.
void BM_ScanAllValues(benchmark::State& state) {
    auto rows = makeRows(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::map<std::string, std::string> index;
        auto used = [&](const std::string& name) {
            for (const auto& [k, v] : index)
                if (v == name) return true;
            return false;
        };
        for (const auto& r : rows) {
            std::string path = "/private/var/mobile" + r.filename.substr(1);
            std::string base = r.transferName.empty() ? path.substr(path.rfind('/') + 1) : r.transferName;
            std::string name = base;
            for (unsigned long n = 2; used(name); ++n)
                name = base + " " + std::to_string(n);
            index[path] = name;
            index[path.substr(0, path.rfind('/'))] = name;
        }
        benchmark::DoNotOptimize(index.size());
    }
}
BENCHMARK(BM_ScanAllValues)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
