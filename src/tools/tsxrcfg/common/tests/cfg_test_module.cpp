// A library for the library-in-use tests to map.
extern "C" int cfg_test_module_answer() { return 42; }
