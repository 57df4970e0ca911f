# Every dependency is a Debian package (installed by ./run and ./test); this file only finds them.
# The library needs the first group; tests, benchmarks and their oracles are looked for only
# when they are built.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Linear-time regular expressions for pasted text (no backtracking on hostile input).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# XML element trees (GPX replay, later the GPX and KML readers); no DTD entity expansion.
find_package(pugixml REQUIRED)
# Streaming XML for GPX files too long to hold as a tree; libzip for KMZ and zip archives.
find_package(EXPAT REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The gpsd location source talks to gpsd through its client library.
pkg_check_modules(GPS REQUIRED IMPORTED_TARGET libgps)
# libcurl, wrapped once in Platform (CurlEasy, HttpClient): the elevation server, tile downloads
# (the multi interface keeps hundreds of requests in flight) and the account server's SMTP mail.
find_package(CURL REQUIRED)
# Pictures of tracks are drawn with cairo, loaded when the first is drawn: only its headers are
# built against (zip archives of exports and backups use libzip above).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# The web viewer's local HTTP server (`velmora serve`); the tests' loopback servers use it too.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(VELMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # libplist is the independent reader our binary property lists are checked against.
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
  # GeographicLib ships only a find module on Debian; wrap it in a target of our own.
  list(APPEND CMAKE_MODULE_PATH /usr/share/cmake/geographiclib)
  find_package(GeographicLib REQUIRED)
  add_library(GeographicLib::GeographicLib INTERFACE IMPORTED)
  target_include_directories(GeographicLib::GeographicLib INTERFACE ${GeographicLib_INCLUDE_DIRS})
  target_link_libraries(GeographicLib::GeographicLib INTERFACE ${GeographicLib_LIBRARIES})
  find_package(PROJ REQUIRED CONFIG)
  if(VELMORA_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
# The account server (apps/velmora-server): HTTP server (Boost.Beast on Asio, header-only),
# Argon2id and tokens, the PostgreSQL engine, SMTP through libcurl (found above).
if(VELMORA_BUILD_SERVER)
  find_package(Boost 1.74 REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(PQXX REQUIRED IMPORTED_TARGET libpqxx)
  # libpq itself for the event listener, which waits on the connection's socket.
  pkg_check_modules(PQ REQUIRED IMPORTED_TARGET libpq)
endif()
