// Where a receive writes: a private folder made inside the receiving folder (mode 0700, a name
// no one can guess or plant in advance), in which the driver creates its files. A file that
// arrives complete is moved out to its name; one that does not is moved out under a name that
// says it is partial. So an existing file is never emptied or overwritten in place, and the
// driver never opens a name that anyone but this process could have prepared.
#pragma once

#include <string>

#include "options.h"

class ReceiveArea {
 public:
  ReceiveArea() = default;
  ReceiveArea(const ReceiveArea&) = delete;
  ReceiveArea& operator=(const ReceiveArea&) = delete;
  // Removes the private folder; anything still in it is first kept as partial.
  ~ReceiveArea();

  // Makes the private folder in dir (absolute); shownDir is dir as the user gave it. False,
  // with the reason printed, when it cannot be made.
  bool Make(const std::string& dir, const std::string& shownDir);
  // The private folder, absolute: the driver works there.
  const std::string& Path() const { return path_; }

  // Is name already taken in the receiving folder (by anything, a dangling link included)?
  bool Taken(const std::string& name) const;
  // Size of the file of this name in the private folder, or -1.
  long long Size(const std::string& name) const;

  // Moves the complete file name out of the private folder. Without Overwrite a name that is
  // taken is never replaced: Rename keeps both (name.1, name.2, ...), and so does Refuse when
  // the name was taken only while the file arrived. placed is the name it now has. False, with
  // the reason printed, when it could not be moved (it then stays to be kept as partial).
  bool Place(const std::string& name, ExistingFile rule, std::string& placed);
  // For a resume: moves the regular file from (a name in the receiving folder; never a link)
  // into the private folder as name. Its size, or -1 when there is no such file to move.
  long long TakeBack(const std::string& from, const std::string& name);
  // Removes the file name from the private folder (a refused or empty file).
  void Discard(const std::string& name);
  // Cuts the file name in the private folder to its first bytes (a file past --max-size).
  void Cut(const std::string& name, long long bytes);
  // Moves every file left in the private folder out as NAME.partial (or NAME.partial.N) and
  // prints each, "  partial file kept: PATH (N bytes)"; empty ones are removed. Returns how
  // many were kept.
  int KeepPartial();

  // The path of a name in the receiving folder as the user will recognise it, escaped.
  std::string Shown(const std::string& name) const;

 private:
  // Gives from (in the private folder) the name to in the receiving folder unless to is
  // taken; false with errno EEXIST when it is.
  bool MoveNoReplace(const std::string& from, const std::string& to);
  std::string Outside(const std::string& name) const { return dir_ + "/" + name; }
  std::string Inside(const std::string& name) const { return path_ + "/" + name; }

  std::string dir_;
  std::string shownDir_;
  std::string path_;
};

// The private folder of the receive in progress, for the message of a second Ctrl-C (which
// quits at once and leaves it as it is); empty when there is none.
extern char g_receiveAreaPath[4096];
