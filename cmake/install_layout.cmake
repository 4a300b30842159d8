# The installed layout. Each version of the application lives in a folder of
# its own, PREFIX/lib/quenza/<version>/ (bin/quenza, lib/libquenza_device.so,
# lib/liblsl.so); the link PREFIX/lib/quenza/current names the one that runs
# and PREFIX/bin/quenza leads through it, so the desktop entry and a user's
# launcher name paths that never change. An update unpacks the new version's
# folder beside the running one and renames a new `current` over the old
# (src/updater/installed_trees.cpp); docs/updates.md tells the whole story.
set(QUENZA_TREES_DIR "${CMAKE_INSTALL_LIBDIR}/quenza")
set(QUENZA_TREE_DIR "${QUENZA_TREES_DIR}/${QUENZA_APP_VERSION}")
set(QUENZA_TREE_BINDIR "${QUENZA_TREE_DIR}/bin")
set(QUENZA_TREE_LIBDIR "${QUENZA_TREE_DIR}/lib")
