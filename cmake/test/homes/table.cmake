# Beside the tree's table: a marker its home does not hold.
list(APPEND KELTO_HOMES "common/unit_clock" "using [A-Za-z]+Clock = " "a clock alias")
