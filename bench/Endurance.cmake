# Short forms of the endurance and fault scripts as CTest tests (label endurance).
