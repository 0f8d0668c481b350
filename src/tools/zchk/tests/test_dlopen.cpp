// zchk_test_dlopen <module>: loads the module as a queue manager does, by one dlopen with the
// system's loader, and prints the path of every object the load brought in, "loaded <path>" a
// line, or "error <the loader's message>". The checker's tests hold its answers against this.
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

int collect(struct dl_phdr_info *info, size_t, void *data) {
  static_cast<std::vector<std::string> *>(data)->emplace_back(info->dlpi_name ? info->dlpi_name : "");
  return 0;
}

std::vector<std::string> loaded_objects() {
  std::vector<std::string> objects;
  dl_iterate_phdr(collect, &objects);
  return objects;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zchk_test_dlopen <module>\n");
    return 2;
  }
  const std::vector<std::string> before = loaded_objects();
  if (!dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    printf("error %s\n", dlerror());
    return 1;
  }
  for (const std::string &object : loaded_objects())
    if (std::find(before.begin(), before.end(), object) == before.end()) printf("loaded %s\n", object.c_str());
  return 0;
}
