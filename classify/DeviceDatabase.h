// Read-only queries on the device's SQLite databases.
#pragma once

#include <string>

// A row handler in the form sqlite3_exec calls it.
using RowHandler = int (*)(void* context, int columns, char** values, char** names);

// Opens the database at a device path read-only (it is never created), runs
// the query with the row handler, closes it. False when the database is
// missing or cannot be opened, or the query fails.
bool queryDeviceDatabase(const std::string& devicePath, const char* query, RowHandler handler, void* context);
