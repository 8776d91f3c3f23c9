#pragma once
// A unique temporary folder for one test, removed with everything in it at the end.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace KrvTest {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "krv")
    {
        std::string base = std::filesystem::temp_directory_path().string() + "/" + tag + "-XXXXXX";
        if (!mkdtemp(base.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = base;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points KRV_DATA_ROOT at a fresh temporary folder for the life of the object.
class ScopedDataRoot {
public:
    ScopedDataRoot() : dir_("krv-data")
    {
        if (const char* old = std::getenv("KRV_DATA_ROOT")) {
            had_ = true;
            old_ = old;
        }
        setenv("KRV_DATA_ROOT", dir_.path().c_str(), 1);
    }
    ~ScopedDataRoot()
    {
        if (had_)
            setenv("KRV_DATA_ROOT", old_.c_str(), 1);
        else
            unsetenv("KRV_DATA_ROOT");
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    bool had_ = false;
    std::string old_;
};

} // namespace KrvTest
