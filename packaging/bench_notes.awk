# The README's bench notes (its section "Quick start at the bench" with the
# sections below it, up to the next "## ") as a document of their own: the
# headings one level up, and the parts that only a source checkout has (between
# "<!-- not in the bench notes -->" and "<!-- end -->") left out.
BEGIN { print "# KZBWriter at the bench"; print "" }
/^## / { inside = ($0 == "## Quick start at the bench"); skip = 2 }
!inside { next }
skip > 0 { skip--; next } # the section's own heading and the blank line after it
/^<!-- not in the bench notes -->$/ { out = 1; next }
out && /^<!-- end -->$/ { out = 0; next }
out { next }
{ sub(/^### /, "## "); print }
