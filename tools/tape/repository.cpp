#include "repository.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "failure.h"
#include "json.h"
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

std::vector<MemberInfo> ListedMembers(std::string_view output, const std::string& what,
                                      const std::string& root,
                                      std::initializer_list<std::string_view> fileTypes) {
  std::vector<MemberInfo> members;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.find_first_not_of(" \r") == std::string_view::npos) continue;
    const Json node = ParseJson(line, what);
    const std::string type = node["type"].StringOr("");
    if (std::find(fileTypes.begin(), fileTypes.end(), type) == fileTypes.end()) continue;
    const auto path = UnderRoot(node["path"].StringOr(""), root);
    if (!path || path->empty()) continue;
    members.push_back({*path, static_cast<std::uint64_t>(node["size"].Number),
                       ParseIsoTime(node["mtime"].StringOr(""))});
  }
  return members;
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
