// The mesher's miscellaneous unit holds nothing: every helper lives in the unit named after it.
