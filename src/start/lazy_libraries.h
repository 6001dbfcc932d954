// Libraries the shipped executable opens on first use (tools/lazy_libs.py makes its stubs).
#ifndef SRC_START_LAZY_LIBRARIES_H_
#define SRC_START_LAZY_LIBRARIES_H_

namespace zelk {

// Opens every such library at once, its functions visible to libraries opened later (an
// addon may use any of them, not only those the runtime calls). Nothing in an executable that
// links them as usual.
void LoadLazyLibraries();

}  // namespace zelk

#endif  // SRC_START_LAZY_LIBRARIES_H_
