#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace gravlin {

/// The names of one content group as a copy's name is checked against
/// them: each file's own name (an archive entry's last part, without the
/// "\#2" of a later listing of one stored name), letter case aside.
class GroupNames {
public:
    void add(std::string_view name);
    /// Whether a file of the group is called @p name (letter case aside).
    bool holds(std::string_view name) const;

private:
    std::unordered_set<std::string> m_folded;
};

/// Whether @p name looks like a copy of another file of its group (@p
/// group: the group's names). A copy by its words alone: "Copy of a",
/// "copy_of_a", "Copy (2) of a", "コピー ～ a", "コピー (2) ～ a", "a - Copy",
/// "a copy 2", "a_copy", "a のコピー", "a - コピー (2)" (letter case aside;
/// "copyright", "Copy Machine", "コピー機" are no copies). A number at the
/// end ("a (1)", "a(1)", "a_2", "a 2", "a-2") only where the group also
/// holds the name without it, the extension kept: "IMG_0001.jpg" alone is
/// no copy, beside "IMG.jpg" it is.
bool looksLikeCopyName(std::string_view name, const GroupNames &group);

} // namespace gravlin
