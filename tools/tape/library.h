#pragma once
// The tape library: the directory QUORL_TAPE_LIBRARY names, holding volume V as an archive
// V.<suffix> (known by its content), a directory V/, or a volume file V.restic or V.borg.
// Ids match without regard to case.
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace quorl::tape {

enum class VolumeKind { Restic, Borg, Archive, Directory };

struct Volume {
  std::string Id;    // as the library spells it
  std::string Path;  // host path of the archive, directory or volume file
  VolumeKind Kind = VolumeKind::Archive;

  std::unique_ptr<Backend> Open() const;
};

// Throws when QUORL_TAPE_LIBRARY is not set or cannot be read.
std::string LibraryDirectory();

// The volume of an id. Of several candidates the exact case of the id wins, then a
// restic or borg volume file, then a name with an archive suffix, then the directory,
// then any other file whose content is an archive.
Volume FindVolume(const std::string& id);

// Every volume of the library, one per id, in byte order of the ids. Files that are no
// volume (a list file kept beside the archives, a note) are left out.
std::vector<Volume> AllVolumes();

}  // namespace quorl::tape
