"""What the Python tests and the benchmark runners share.

    display   an Xvfb display of a test's own; looking at its windows through x11_probe
    process   ending the processes a test started (with their process groups), waiting for a
              port to come free, removing a test's folder
    service   the test service on localhost:3000: pages from a folder, reports from the pages
    program   the real program in a work folder of its own, as the e2e tests start it
    bench     what the benchmark runners share: their own session bus, keeping to chosen CPUs

Found through PYTHONPATH=tests/support/python, which CTest sets for every Python test
(brindlow_add_python_test in cmake/BrindlowTesting.cmake); standard library only.
"""
