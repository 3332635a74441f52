// libqzml.so is linked from the whole qzml_core archive; this unit only gives
// the shared library a source of its own.
