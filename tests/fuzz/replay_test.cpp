// Replays saved inputs through a fuzz target: every input that once made a fuzzer
// fail stays here as a regression case, with the seeds that show the target works.
// Built once per target: FUZZ_TARGET names it, FUZZ_INPUTS the files and folders
// to replay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> savedInputs() {
    std::vector<fs::path> files;
    for (const char* place : {FUZZ_INPUTS}) {
        if (fs::is_regular_file(place)) files.push_back(place);
        if (!fs::is_directory(place)) continue;
        for (const fs::directory_entry& e : fs::directory_iterator(place))
            if (e.is_regular_file() && e.path().filename() != "README") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public testing::TestWithParam<fs::path> {};

TEST_P(FuzzReplay, RunsCleanly) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A crash ends the program; the test's name tells which input it was.
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

std::string caseName(const testing::TestParamInfo<fs::path>& info) {
    const bool regression = info.param.parent_path().parent_path().filename() == "regressions";
    std::string name = (regression ? "regression_" : "seed_") + info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(FUZZ_TARGET, FuzzReplay, testing::ValuesIn(savedInputs()), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplay);

}  // namespace
