#pragma once
// Scratch folders of the GoogleTest programs: each a new, empty folder of its own,
// named after the running test, removed with all it holds when it goes.
//
// They are made under GoogleTest's TempDir(), which is TEST_TMPDIR: ctest sets it
// to a folder of the build tree, so two build trees testing at once never meet,
// and tests that ctest runs side by side never share a folder either, as every
// name ends in characters of its own (mkdtemp).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace framesift::test {

// The running test as "Suite.Test", fit for a file name: parameterised tests'
// names hold slashes. "no_test" outside a test.
inline std::string testName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "no_test";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// The names of what `folder` holds, sorted.
inline std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScratchDir {
public:
    // "<Suite.Test>-XXXXXX" under the tests' scratch folder. Throws where it cannot
    // be made.
    ScratchDir() {
        std::string name = (std::filesystem::path(testing::TempDir()) / testName()).string() + "-XXXXXX";
        if (!::mkdtemp(name.data()))
            throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + name);
        path_ = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    std::vector<std::string> names() const { return entryNames(path_); }

private:
    std::filesystem::path path_;
};

}  // namespace framesift::test
