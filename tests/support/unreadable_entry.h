#pragma once
// A folder entry that the file system fails to read. While an object lives,
// listing a folder that holds an entry of the given name fails once, with
// EIO, where that entry would come, and the listing can go on past it: what
// a damaged or remote file system does. Link support/unreadable_entry.cpp
// into the test program (it stands in for the C library's readdir).

#include <string>

namespace murla::testing {

class UnreadableEntry {
 public:
  explicit UnreadableEntry(std::string name);
  ~UnreadableEntry();
  UnreadableEntry(const UnreadableEntry&) = delete;
  UnreadableEntry& operator=(const UnreadableEntry&) = delete;

  // Whether the failure has happened.
  bool failed() const;
};

}  // namespace murla::testing
