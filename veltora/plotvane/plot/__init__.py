"""veltora.plotvane.plot"""
