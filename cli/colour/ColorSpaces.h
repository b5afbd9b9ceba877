// duskara colorspaces: the spaces of a colour configuration, as the other
// commands find them, with their families, aliases and the roles that name
// them.
#pragma once

#include <optional>
#include <string>

namespace duskara::cli {

// Lists the spaces of `config`'s file, else of $OCIO's, else OpenImageIO's
// built-in ones, one line each in the configuration's order, below a line
// naming the configuration. Throws UsageError for a configuration that
// cannot be read or parsed.
void RunColorSpaces(const std::optional<std::string>& config);

}  // namespace duskara::cli
