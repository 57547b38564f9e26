#pragma once
// Splitting, trimming, path and joining utilities on qorstring, and the
// string self-test routines.

#include "qorstring/qorstring4_class.hpp"

namespace qor {

// Lines ended by LF or CR LF; a lone CR is text. Always at least one element.
qorarray<qorstring> splitlines(const qorstring& s);
// Fields between separators; no empty field after a final separator.
qorarray<qorstring> split(const qorstring& s, char c);
qorarray<qorstring> split(const qorstring& s, const char* sep);
// Exactly two elements: before and after the first separator ([s, ""] if none).
qorarray<qorstring> splitfirst(const qorstring& s, char c);
qorarray<qorstring> splitfirst(const qorstring& s, const char* sep);
// Maximal runs of non-white-space characters.
qorarray<qorstring> splitwhitespace(const qorstring& s);
qorstring stripwhitespace(const qorstring& s);
qorstring stripallwhitespace(const qorstring& s);
// Removes the run of CR and LF characters at the end.
qorstring stripnewlines(const qorstring& s);
void stripnewlines(qorarray<qorstring>* a);
// Maximal runs of number characters (digits, '.', '-', 'e', 'E'), unvalidated.
qorarray<qorstring> splitalphanum(const qorstring& s);
// Stem and extension (the extension keeps its dot).
qorarray<qorstring> path_splitext(const qorstring& s);
// Directory part and last component; a forward slash wins over backslashes.
qorarray<qorstring> path_split(const qorstring& s);
// Text between the first open and the last close.
qorstring select_between(const qorstring& s, char open, char close);
qorstring select_between(const qorstring& s, const char* open, const char* close);
qorstring concatenate(const qorarray<qorstring>& a);
// Every element followed by LF.
qorstring concat_lines(const qorarray<qorstring>& a);

// Self-tests: print results for inspection.
void qorstring4_test_findright();
void qorstring4_test_convenience1a();
void qorstring4_test_convenience1b();

} // namespace qor
