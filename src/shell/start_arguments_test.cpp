/*
 * Runs a table of argument lists through names_documents and compares each answer with the
 * expected one.
 */
#include "shell/start_arguments.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(StartArguments, DocumentsAreTheArgumentsThatAreNoOptions)
{
    struct Case {
        std::vector<std::string_view> args;
        bool documents;
    };
    // Alone, "--" names nothing; after it even "--draft.md" counts, despite its dashes.
    Case const cases[] = {
        { {}, false },
        { { "article.md" }, true },
        { { "/home/w/文章 一.md" }, true },
        { { "file:///home/w/a.md" }, true },
        { { "--gapplication-service" }, false },
        { { "--gapplication-service", "a.md" }, true },
        { { "-" }, true },
        { { "--" }, false },
        { { "--", "--draft.md" }, true },
        { { "--help" }, false },
    };
    for (auto const& c : cases) {
        // The failing row is identified by its joined arguments, because all rows share one
        // assertion.
        std::string joined;
        for (auto a : c.args)
            joined += std::string(a) + " ";
        EXPECT_EQ(names_documents(c.args), c.documents) << joined;
    }
}
