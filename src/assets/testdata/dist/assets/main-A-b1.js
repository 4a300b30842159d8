import("./abc.js");
