// borg volumes: a file V.borg names a repository, the archive (or "last") and how to get
// the passphrase; root= is the directory in the archive that the volume's paths start
// from. Files are listed from "borg list --json-lines" and restored with
// "borg extract --stdout"; borg checks its own data.
#include <memory>

#include "backend.h"
#include "child_program.h"
#include "failure.h"
#include "json.h"
#include "pending_file.h"
#include "repository.h"
#include "volume_file.h"

namespace quorl::tape {
namespace {

const std::vector<std::string> kKeys = {"repository", "archive", "passcommand", "passphrase-file",
                                        "root"};
constexpr const char* kPasswordKeys = "passcommand= or passphrase-file=";

// borg exits 1 for a warning, 2 for an error.
constexpr int kBorgWarning = 1;

class BorgBackend : public Backend {
 public:
  explicit BorgBackend(std::string volumeFile) : file_(volumeFile, kKeys) {
    environment_ = file_.BaseEnvironment();
    environment_.push_back("BORG_REPO=" + file_.PathValue(file_.Require("repository")));
    const auto command = file_.Get("passcommand");
    passphraseFile_ = file_.Get("passphrase-file").value_or("");
    if (command && !passphraseFile_.empty()) {
      throw Failure{file_.Path() + ": give passcommand= or passphrase-file=, not both"};
    }
    // borg splits the command into words itself and runs it without a shell.
    if (command) environment_.push_back("BORG_PASSCOMMAND=" + *command);
    if (!passphraseFile_.empty()) passphraseFile_ = file_.PathValue(passphraseFile_);
    root_ = RootOf(file_);
  }

  // Which archive the volume is now: "last" moves with every backup.
  std::string Probe() override {
    const std::string wanted = file_.Get("archive").value_or("last");
    const ChildResult result = Run({"list", "--json"});
    if (result.ExitCode != 0 && result.ExitCode != kBorgWarning) {
      RepositoryFailed(file_, "borg list", result, kPasswordKeys);
    }
    const Json listing = ParseJson(result.Output, "borg list");
    const Json* chosen = nullptr;
    for (const Json& archive : listing["archives"].Items) {
      if (wanted == "last" || archive["name"].StringOr("") == wanted) chosen = &archive;
    }
    if (chosen == nullptr || (*chosen)["id"].Type != Json::Kind::String) {
      throw Failure{"volume " + file_.Path() + ": archive " + wanted +
                    " not found in the repository (check archive=)"};
    }
    archive_ = (*chosen)["name"].StringOr("");
    return "borg " + (*chosen)["id"].Text + " " + file_.Stamp();
  }

  std::vector<MemberInfo> List() override {
    const ChildResult result = Run({"list", "--json-lines", "::" + Archive()});
    if (result.ExitCode != 0 && result.ExitCode != kBorgWarning) {
      RepositoryFailed(file_, "borg list", result, kPasswordKeys);
    }
    // "h": a hard link to a file.
    return ListedMembers(result.Output, "borg list", root_, {"-", "h"});
  }

  void Restore(const MemberInfo& member, PendingFile& file) override {
    // A hard link may be listed without its size; borg checks its data all the same.
    if (member.Size != 0) file.Expect(member.Size);
    // "pp:" makes the path a plain path whatever it starts with (borg reads "re:",
    // "sh:" and others as pattern styles).
    ChildRun run =
        MakeRun({"extract", "--stdout", "::" + Archive(), "pp:" + InSnapshot(root_, member.Path)});
    run.OutputFd = file.Fd();
    const ChildResult result = RunPrepared(run);
    if (result.ExitCode != 0) RepositoryFailed(file_, "borg extract", result, kPasswordKeys);
    if (member.Modified != 0) file.SetModified(member.Modified, 0);
  }

 private:
  const std::string& Archive() {
    if (archive_.empty()) Probe();
    return archive_;
  }

  ChildRun MakeRun(std::vector<std::string> arguments) const {
    return RepositoryRun("borg", std::move(arguments), environment_);
  }

  // The passphrase file is handed over open (its checked content), so the passphrase is
  // in no argument and no environment variable.
  ChildResult RunPrepared(ChildRun run) const {
    if (passphraseFile_.empty()) return RunChild(run);
    const SecretFile secret(file_, "passphrase-file", passphraseFile_);
    secret.AddTo(run, "BORG_PASSPHRASE_FD", "");
    return RunChild(run);
  }

  ChildResult Run(std::vector<std::string> arguments) const {
    return RunPrepared(MakeRun(std::move(arguments)));
  }

  VolumeFile file_;
  std::vector<std::string> environment_;
  std::string passphraseFile_;
  std::string root_;
  std::string archive_;
};

}  // namespace

std::unique_ptr<Backend> MakeBorgBackend(std::string volumeFile) {
  return std::make_unique<BorgBackend>(std::move(volumeFile));
}

}  // namespace quorl::tape
