int unit_leftover(void);
// A file a build left: build folders are not read.
