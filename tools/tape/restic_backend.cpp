// restic volumes: a file V.restic names a repository, how to get its password and which
// snapshot; root= is the directory in the snapshot that the volume's paths start from.
// Files are listed from "restic ls --json" and restored with "restic dump"; restic checks
// its own data.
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

const std::vector<std::string> kKeys = {
    "repository", "password-file", "password-command", "snapshot", "tag", "host", "path", "root"};
constexpr const char* kPasswordKeys = "password-file= or password-command=";

// The constructor settles the settings without running restic. Probe fixes the snapshot, and List
// and Restore reach it through Snapshot, which probes first if that has not been done. A command
// is built by MakeRun and started by RunPrepared, which adds the password file at the last moment.
class ResticBackend : public Backend {
 public:
  explicit ResticBackend(std::string volumeFile) : file_(volumeFile, kKeys) {
    environment_ = file_.BaseEnvironment();
    environment_.push_back("RESTIC_REPOSITORY=" + file_.PathValue(file_.Require("repository")));
    const auto passwordFile = file_.Get("password-file");
    const auto passwordCommand = file_.Get("password-command");
    if (passwordFile && passwordCommand) {
      throw Failure{file_.Path() + ": give password-file= or password-command=, not both"};
    }
    if (passwordFile) {
      // Only the path is kept; RunPrepared reads the file anew for each run.
      passwordFile_ = file_.PathValue(*passwordFile);
    } else if (passwordCommand) {
      // restic splits the command into words itself and runs it without a shell.
      environment_.push_back("RESTIC_PASSWORD_COMMAND=" + *passwordCommand);
    } else if (!HasEnvironment("RESTIC_PASSWORD")) {
      throw Failure{file_.Path() + ": no password-file= or password-command= line"};
    }
    root_ = RootOf(file_);
  }

  // Which snapshot the volume is now: "latest" moves with every backup.
  std::string Probe() override {
    const std::string wanted = file_.Get("snapshot").value_or("latest");
    std::vector<std::string> arguments = {"snapshots", "--json", "--no-lock"};
    for (const char* filter : {"tag", "host", "path"}) {
      if (const auto value = file_.Get(filter)) {
        arguments.push_back(std::string("--") + filter);
        arguments.push_back(*value);
      }
    }
    // After this, a snapshot name that begins with "-" is not taken for an option.
    arguments.push_back("--");
    arguments.push_back(wanted);
    const ChildResult result = Run(arguments);
    const std::string line = result.LastErrorLine();
    // An unknown snapshot does not count as a failed run: it goes on with an empty list to the
    // clearer message below. Other failures are reported with restic's own last line.
    if (result.ExitCode != 0 && line.find("no matching ID") == std::string::npos) {
      RepositoryFailed(file_, "restic snapshots", result, kPasswordKeys);
    }
    const Json snapshots =
        result.ExitCode == 0 ? ParseJson(result.Output, "restic snapshots") : Json{};
    if (snapshots.Items.empty() || snapshots.Items.back()["id"].Type != Json::Kind::String) {
      throw Failure{"volume " + file_.Path() + ": snapshot " + wanted +
                    " not found in the repository (check snapshot=" +
                    (file_.Get("tag") || file_.Get("host") || file_.Get("path")
                         ? ", tag=, host= and path="
                         : "") +
                    ")"};
    }
    // From here on "latest" is a fixed ID, so List and Restore read one snapshot even when a new
    // backup arrives between them.
    snapshot_ = snapshots.Items.back()["id"].Text;
    return "restic " + snapshot_ + " " + file_.Stamp();
  }

  std::vector<MemberInfo> List() override {
    const ChildResult result = Run({"ls", "--json", "--no-lock", "--", Snapshot()});
    if (result.ExitCode != 0) RepositoryFailed(file_, "restic ls", result, kPasswordKeys);
    return ListedMembers(result.Output, "restic ls", root_, {"file"});
  }

  void Restore(const MemberInfo& member, PendingFile& file) override {
    // Commit holds the file to this size, which catches a dump that ends short with exit code 0.
    file.Expect(member.Size);
    ChildRun run =
        MakeRun({"dump", "--no-lock", "--", Snapshot(), "/" + InSnapshot(root_, member.Path)});
    // restic writes straight into the temporary file, past PendingFile::Write.
    run.OutputFd = file.Fd();
    const ChildResult result = RunPrepared(run);
    if (result.ExitCode != 0) RepositoryFailed(file_, "restic dump", result, kPasswordKeys);
    // Set after the dump, whose writes would change it again; a time of 0 is not applied.
    if (member.Modified != 0) file.SetModified(member.Modified, 0);
  }

 private:
  bool HasEnvironment(const std::string& name) const {
    for (const std::string& e : environment_) {
      // The "=" is compared too, so an entry for RESTIC_PASSWORD_FILE does not pass for
      // RESTIC_PASSWORD.
      if (e.compare(0, name.size() + 1, name + "=") == 0) return true;
    }
    return false;
  }

  const std::string& Snapshot() {
    if (snapshot_.empty()) Probe();
    return snapshot_;
  }

  ChildRun MakeRun(std::vector<std::string> arguments) const {
    return RepositoryRun("restic", std::move(arguments), environment_);
  }

  // The password file reaches restic as an open descriptor of its checked content.
  ChildResult RunPrepared(ChildRun run) const {
    if (passwordFile_.empty()) return RunChild(run);
    // run is a copy, so the variable and descriptor added to it end with this call; secret has to
    // live until RunChild returns, for the program to inherit it.
    const SecretFile secret(file_, "password-file", passwordFile_);
    secret.AddTo(run, "RESTIC_PASSWORD_FILE", "/dev/fd/");
    return RunChild(run);
  }

  ChildResult Run(std::vector<std::string> arguments) const {
    return RunPrepared(MakeRun(std::move(arguments)));
  }

  VolumeFile file_;
  std::string passwordFile_;
  std::vector<std::string> environment_;
  std::string root_;
  std::string snapshot_;
};

}  // namespace

// A volume file with faulty password settings throws here, before restic is started.
std::unique_ptr<Backend> MakeResticBackend(std::string volumeFile) {
  return std::make_unique<ResticBackend>(std::move(volumeFile));
}

}  // namespace quorl::tape
