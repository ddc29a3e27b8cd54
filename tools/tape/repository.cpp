#include "repository.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "failure.h"
#include "member_names.h"
#include "volume_file.h"

namespace quorl::tape {

std::string RootOf(const VolumeFile& file) {
  const MemberName root = NormaliseMember(file.Get("root").value_or(""));
  if (root.ClimbsOut) throw Failure{file.Path() + ": root= must not hold \"..\""};
  return root.Path;
}

std::optional<std::string> UnderRoot(const std::string& snapshotPath, const std::string& root) {
  const std::string path = NormaliseMember(snapshotPath).Path;
  if (root.empty()) return path;
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

std::string InSnapshot(const std::string& root, const std::string& member) {
  return root.empty() ? member : root + "/" + member;
}

ChildRun RepositoryRun(std::string program, std::vector<std::string> arguments,
                       const std::vector<std::string>& environment) {
  ChildRun run;
  run.Program = std::move(program);
  run.Arguments = std::move(arguments);
  run.Environment = environment;
  return run;
}

void RepositoryFailed(const VolumeFile& file, const std::string& what, const ChildResult& result,
                      const std::string& passwordKeys) {
  std::string line = result.LastErrorLine();
  if (line.rfind("Fatal: ", 0) == 0) line.erase(0, 7);
  if (line.empty()) line = "exit code " + std::to_string(result.ExitCode);
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string hint;
  if (lower.find("password") != std::string::npos ||
      lower.find("passphrase") != std::string::npos) {
    hint = " (check " + passwordKeys + " in " + file.Path() + ")";
  } else if (lower.find("repository") != std::string::npos &&
             (lower.find("not exist") != std::string::npos ||
              lower.find("unable to open") != std::string::npos)) {
    hint = " (check repository= in " + file.Path() + ")";
  }
  throw Failure{"volume " + file.Path() + ": " + what + ": " + line + hint};
}

}  // namespace quorl::tape
