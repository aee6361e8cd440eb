#pragma once
// The command lines the option parser must refuse, each with words its one-line
// message must hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace framesift::test {

// Each case's `args` after `head` must be refused, the message holding its `said`.
template <typename Cases>
void expectUsageErrors(const std::vector<std::string>& head, const Cases& cases) {
    for (const auto& c : cases) {
        std::vector<std::string> args = head;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        try {
            parseOptions(args);
            ADD_FAILURE() << "taken: " << line;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << line << ": " << e.what();
        }
    }
}

}  // namespace framesift::test
