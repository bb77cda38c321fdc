// The `my` command: the signed-in user's resources of one category (pods,
// attached databases, database UIs), the last two with their credentials.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/records.h"

namespace tw::cmd {

// --- Interface ---

// The titled table of one category, as printed.
std::string FormatCategoryTable(const std::string& path, const std::string& title,
                                const std::vector<PodListRecord>& pods);

// `tw my <pod|db|dbui>`
base::Status RunMy(const std::vector<std::string>& words);
void PrintMyUsage(std::ostream& out);
// Lists one category: GET `path`, then the table under `title`, or with
// `json` the records as the server sent them.
base::Status runCategoryList(const std::string& path, const std::string& title, bool json = false);

}  // namespace tw::cmd
