// libMitsubishi_FX.so.1 is the driver's static library linked in whole; the
// export map decides what a host sees. This unit only anchors the target.
