// A shared library that is not an addon.
extern "C" int not_an_addon() {
  return 1;
}
