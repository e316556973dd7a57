var DIL = {};
