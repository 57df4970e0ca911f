#pragma once

#include "VelmoraServer/Database.hpp"

namespace velmora::server {

// The server's tables, built by numbered migrations that both engines run in the same order.
namespace Schema {

// The newest schema version this build knows.
int latestVersion();
// Brings the database up to latestVersion(); returns the version it found before. A database
// written by a newer build is refused rather than misread.
Result<int> migrate(Database& database);

} // namespace Schema
} // namespace velmora::server
