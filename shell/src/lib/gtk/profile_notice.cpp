#include "lib/gtk/profile_notice.h"

#include <cstdio>

#include "lib/core/profile.h"
#include "lib/gtk/message_dialog.h"

namespace duvarel {

bool check_profile_folders(const std::vector<std::string>& folders) {
    std::vector<FolderProblem> problems;
    for (const std::string& folder : folders) {
        if (auto p = unwritable_folder(folder)) {
            std::fprintf(stderr, "%s\n", folder_problem_line(*p).c_str());
            problems.push_back(std::move(*p));
        }
    }
    if (problems.empty()) return true;
    (void)show_message_dialog({profile_notice_text(problems), "Duvarel", DialogKind::Warning, "", ""}, {});
    return false;
}

}  // namespace duvarel
