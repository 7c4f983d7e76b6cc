// The names FUSE and NFS give a removed file that is still open, which the
// program never takes for a user's file.
#include "platform/file_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowick {
namespace {

TEST(RemovedOpenFileNames, OnlyTheShapesTheFileSystemsMakeAreTaken) {
  struct Case {
    std::string name;
    bool taken;
  };
  const std::vector<Case> cases = {
      {".fuse_hidden0000000d00000001", true},
      {".fuse_hidden00000abc0000ff01", true},
      {".nfs00000000001a2b3c00000004", true},
      {".fuse_hidden0000000d0000001", false},    // a digit short
      {".fuse_hidden0000000d000000011", false},  // a digit over
      {".fuse_hidden0000000D00000001", false},   // upper case
      {".fuse_hidden0000000d0000000g", false},
      {".fuse_hidden", false},
      {"fuse_hidden0000000d00000001", false},
      {".nfs00000000001a2b3c0000004", false},
      {".nfs", false},
      {".nfsnotes.txt", false},
      {".nfs00000000001a2b3c00000004.png", false},
      {"notes.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names_a_removed_open_file(c.name), c.taken);
  }
}

}  // namespace
}  // namespace tallowick
