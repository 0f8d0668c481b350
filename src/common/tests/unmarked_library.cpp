// A shared library without the mark, as the middleware's own libraries are.
extern "C" int unmarked_library_answer() { return 7; }
