#pragma once
// The temporary files of cache writers. A window is written under a name of
// its own, "<stem>.<pid>.<n>.tmp" (the writing process's id and a counter),
// and then renamed over the final name; a writer killed in between leaves its
// file behind. Since nothing else ever deletes in the cache, each writer
// sweeps the folder it writes into for the leftovers of writers that have died.

#include <string>

namespace velmora::cloud {

// A name for this process's next temporary file of `final_name`
// ("<hex digits>.tif").
std::string temporary_name(const std::string& final_name);

// Removes, from the directory open as `directory`, the regular files named as
// temporary files whose writing process no longer exists; any other file,
// and those of living (or unknowable) writers, stay. Errors are ignored.
void remove_orphaned_temporaries(int directory);

}  // namespace velmora::cloud
