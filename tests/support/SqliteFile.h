// Runs SQL statements on an SQLite file on the host, made when missing.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

inline void execSql(const std::string& hostPath, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}
