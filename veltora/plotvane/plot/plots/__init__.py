"""veltora.plotvane.plot.plots"""
