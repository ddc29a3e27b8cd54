// The example configuration shipped in the package (doc/examples) loads as it stands, so
// a site that copies it starts from files the door accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/tape_config.h"
#include "door/lifecycle.h"
#include "support/fakes.h"

namespace {

using quorl::testing::DoorFixture;
using quorl::testing::Visible;

// Binary mode keeps the line endings as they stand in the package. A file that cannot be opened
// gives an empty string rather than an error, so the caller has to check for that.
std::string ReadExample(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/doc/examples/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExampleConfigTest, LoadsWithoutAnErrorBoxAndGivesEveryVolumeItsFiveFields) {
  DoorFixture f;
  f.State.GraphicsMode = 0;
  for (const char* name : {"QUORL1.CFG", "QUORL2.CFG"}) {
    const std::string text = ReadExample(name);
    ASSERT_FALSE(text.empty()) << name << " is missing from doc/examples";
    f.Dir.Write(name, text);
  }

  // VisitEnd is caught here so that the failure message can show what was on the screen when the
  // load gave up.
  try {
    quorl::LoadTapeConfig(f.State);
  } catch (const quorl::VisitEnd&) {
    FAIL() << "the example ended the visit:\n" << Visible(f.Console.Output);
  }

  // Reaching this point only proves that the load returned; the empty screen also rules out a
  // message that did not end the visit.
  EXPECT_EQ(f.Console.Output, "");
  EXPECT_EQ(f.State.TapeType, 1);
  EXPECT_EQ(f.State.RestoreDir.back(), '/') << "the file name is appended to RestoreDir";
  ASSERT_EQ(f.State.VolumeCount, 2);
  ASSERT_EQ(f.State.Volumes.size(), 2u);
  for (const quorl::TapeVolume& v : f.State.Volumes) {
    EXPECT_NE(v.VolumeName, "");
    EXPECT_NE(v.VolumeDescription, "");
    EXPECT_NE(v.VolumeId, "");
    EXPECT_NE(v.VolumePath, "");
    // For the id VOL1 this expects C:\LISTS\VOL1.LST.
    EXPECT_EQ(v.VolumeListFile, "C:\\LISTS\\" + v.VolumeId + ".LST")
        << "each volume's list file is named after its id, as the comment says";
  }
}

}  // namespace
