/*
 * Builds a zip archive in a temporary file beside the target and renames it onto the target only
 * when close succeeds. After the first failure, which fail records once, every add call and close
 * do no more work, and close returns that failure. The destructor discards an archive still open
 * and removes the temporary, so a writer dropped or failed leaves nothing.
 */
#include "Velmora/formats/ZipArchiveWriter.hpp"

#include "Platform/FileName.hpp"
#include <zip.h>

#include <system_error>

namespace velmora {

namespace {
zip_t* asZip(void* archive) { return static_cast<zip_t*>(archive); }
} // namespace

ZipArchiveWriter::ZipArchiveWriter(std::filesystem::path path) : path_(std::move(path)) {
    // libzip writes "<name>.XXXXXX" beside the name it is given: both must fit in a component.
    temporary_ = FileName::temporaryBeside(path_, ".partial", std::string_view(".XXXXXX").size());
    std::error_code ec;
    // A leftover temporary is removed first; the error when there is none is ignored.
    std::filesystem::remove(temporary_, ec);
    int code = 0;
    archive_ = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        fail(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
}

ZipArchiveWriter::~ZipArchiveWriter() {
    if (archive_) zip_discard(asZip(archive_));
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
}

void ZipArchiveWriter::fail(std::string message) {
    if (failed_) return;
    failed_ = true;
    error_ = Error(std::move(message), path_.string());
}

void ZipArchiveWriter::addFile(std::string_view entryName, const std::filesystem::path& source) {
    if (failed_) return;
    zip_source_t* data = zip_source_file(asZip(archive_), source.c_str(), 0, -1);
    if (!data) return fail("cannot read " + source.string() + ": " + zip_strerror(asZip(archive_)));
    const std::string name(entryName);
    // ZIP_FL_OVERWRITE makes a repeated entry name replace the earlier entry instead of failing.
    if (zip_file_add(asZip(archive_), name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add does not take the source when it fails, so it is freed here.
        zip_source_free(data);
        fail("cannot add " + name + ": " + zip_strerror(asZip(archive_)));
    }
}

void ZipArchiveWriter::addBytes(std::string_view entryName, std::string bytes) {
    if (failed_) return;
    // The bytes go into held_ before the source points at them and stay there until the writer is
    // destroyed, since libzip reads the buffer only at zip_close.
    held_.push_back(std::move(bytes));
    const std::string& kept = held_.back();
    zip_source_t* data = zip_source_buffer(asZip(archive_), kept.data(), kept.size(), 0);
    const std::string name(entryName);
    if (!data || zip_file_add(asZip(archive_), name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        if (data) zip_source_free(data);
        fail("cannot add " + name + ": " + zip_strerror(asZip(archive_)));
    }
}

Status ZipArchiveWriter::close() {
    // A writer that already failed skips zip_close and keeps its first error; on success archive_
    // is cleared so the destructor does not discard the written archive.
    if (!failed_ && zip_close(asZip(archive_)) < 0)
        fail(zip_strerror(asZip(archive_)));
    else if (!failed_)
        archive_ = nullptr;
    if (failed_) return error_;
    std::error_code ec;
    // The rename happens only after zip_close has written the whole temporary, so the target never
    // holds a partial archive.
    std::filesystem::rename(temporary_, path_, ec);
    if (ec) return Error("cannot move the archive into place: " + ec.message(), path_.string());
    return Status::success();
}

Status ZipArchiveWriter::createZipFileAtPath(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
    ZipArchiveWriter writer(path);
    for (const auto& [name, source] : files)
        writer.addFile(name, source);
    return writer.close();
}

} // namespace velmora
