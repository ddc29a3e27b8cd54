// TAPE: the reference tape software for the door. It restores one file from a volume of
// the tape library, lists a volume's files, finds names across volumes and checks that a
// volume opens.
//
// Exit code 0 when the file was restored (or the list printed, a name found, the volume
// opened); 1 with a
// one-line reason on standard error otherwise, with nothing left in the restore
// directory; 2 for a command line that cannot be read.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "arguments.h"
#include "commands.h"
#include "failure.h"
#include "output_text.h"
#include "pending_file.h"

namespace {

using namespace quorl::tape;

constexpr const char* kUsageText =
    "usage: TAPE RESTORE <volume path><file name> <restore dir> /o/p/v=<volume id>\n"
    "       TAPE LIST /v=<volume id> [<directory>]\n"
    "       TAPE FIND <pattern> [/v=<volume id>]\n"
    "       TAPE CHECK /v=<volume id>\n"
    "\n"
    "  /o     replace an existing file in the restore dir\n"
    "  /p     pause between volumes; accepted, not used\n"
    "  /v=ID  the volume, looked up in $QUORL_TAPE_LIBRARY (ID in any case) as:\n"
    "           ID.restic  a restic snapshot, described in key=value lines:\n"
    "                      repository= password-file= or password-command=\n"
    "                      snapshot= (id or latest) tag= host= path= root= env=NAME=value\n"
    "           ID.borg    a borg archive: repository= archive= (name or last)\n"
    "                      passcommand= or passphrase-file= root= env=NAME=value\n"
    "                      (a password or passphrase file: a regular file, at most\n"
    "                      64 KB, no symbolic link)\n"
    "           ID.*       an archive, known by its content: tar, cpio, zip, 7-Zip or\n"
    "                      ISO 9660, under any compression (gzip, bzip2, xz, zstd, lz4...)\n"
    "           ID/        a directory\n"
    "\n"
    "FIND matches a DOS pattern (* and ?, any case) against each file name, or the whole\n"
    "path when the pattern holds \\ or /, and prints: volume, path, size, date. It and LIST\n"
    "keep an index per volume in $QUORL_TAPE_CACHE (default $XDG_CACHE_HOME/quorl).\n"
    "LIST with a directory (\\GAMES\\) gives only the files right in it, by name alone, as a\n"
    "caller types them. CHECK opens the volume (a repository with its password) and\n"
    "restores nothing. Quote arguments with \\, * or ? in a Linux shell.\n"
    "Exit codes: 0 done or found, 1 failed or nothing found, 2 bad command line.\n"
    "See TAPE(1).\n";

bool IsHelp(std::string_view word) {
  return word == "--help" || word == "-h" || word == "/?" || word == "-?";
}

}  // namespace

int main(int argc, char** argv) {
  InstallCleanupOnSignals();
  if (argc >= 2 && IsHelp(argv[1])) {
    std::fputs(kUsageText, stdout);
    return std::fflush(stdout) == 0 ? 0 : kFailed;
  }
  try {
    const Arguments arguments = ParseArguments(argc, argv);
    if (arguments.Command == "RESTORE") return Restore(arguments);
    if (arguments.Command == "LIST") return List(arguments);
    if (arguments.Command == "CHECK") return Check(arguments);
    return Find(arguments);
  } catch (const Failure& failure) {
    ReportLine(failure.Reason);
    if (argc < 2) std::fputs(kUsageText, stderr);
    return failure.ExitCode;
  } catch (const std::exception& error) {
    ReportLine(error.what());
    return kFailed;
  }
}
