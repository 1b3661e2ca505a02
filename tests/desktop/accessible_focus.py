# Prints where the accessibility bus says the focus of an application is:
# the element's "id" attribute (a web page's element id) and its text, for
# the focused element offering Text in the application's active window;
# nothing when there is none. A page's focus reaches the bus a little after
# the page has it, and its text after the page has changed.
#
#   /usr/bin/python3 accessible_focus.py APPLICATION_NAME
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(element):
    return [child for child in (element.get_child_at_index(i) for i in range(element.get_child_count())) if child]


def focused(application):
    rule = Atspi.MatchRule.new(
        Atspi.StateSet.new([Atspi.StateType.FOCUSED]), Atspi.CollectionMatchType.ALL,
        {}, Atspi.CollectionMatchType.NONE, [], Atspi.CollectionMatchType.NONE,
        [], Atspi.CollectionMatchType.NONE, False)
    for window in children(application):
        if not window.get_state_set().contains(Atspi.StateType.ACTIVE):
            continue
        matches = Atspi.Collection.get_matches(window, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True)
        for element in reversed(matches):
            if "Text" in element.get_interfaces():
                return element
    return None


for application in children(Atspi.get_desktop(0)):
    if application.get_name() == sys.argv[1]:
        element = focused(application)
        if element is not None:
            text = Atspi.Text.get_text(element, 0, Atspi.Text.get_character_count(element))
            print(element.get_attributes().get("id", ""), text)
            break
